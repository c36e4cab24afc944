/*
 * Turns device path text into a pool block that the caller owns. The text is split into pieces,
 * each piece becomes one or more nodes without their end node, and a single end node closes the
 * whole. The pieces come from the scenario's list or, failing that, from the file-path builder.
 */
#include "tests/sim_firmware/device_path_text.h"

#include <cstring>

#include "tests/sim_firmware/device_path.h"
#include "tests/sim_firmware/machine.h"

namespace sim {

namespace {

EFI_DEVICE_PATH_PROTOCOL* EFIAPI efi_convert_text_to_device_path(const CHAR16* text) {
  machine& m = machine::current();
  // The member returns a pointer, so an injected status of whatever kind can be shown just as
  // null.
  if (m.enter(service::convert_text_to_device_path)) return nullptr;
  return m.device_path_text()->convert_text_to_device_path(text);
}

EFI_DEVICE_PATH_PROTOCOL* EFIAPI efi_convert_text_to_device_node(const CHAR16*) {
  machine::current().report_misuse("ConvertTextToDeviceNode is not simulated");
  return nullptr;
}

// The pieces of a text between the '/' that stand outside parentheses.
std::vector<std::u16string> split_nodes(const std::u16string& text) {
  // Starting with one piece gives the loop somewhere to append. "A/B(1/2)" yields "A" and
  // "B(1/2)", because the second slash is at depth 1.
  std::vector<std::u16string> pieces(1);
  int depth = 0;
  for (char16_t unit : text) {
    if (unit == u'(') ++depth;
    // An unmatched ')' leaves the depth at 0; going negative would stop later slashes from
    // splitting.
    if (unit == u')' && depth > 0) --depth;
    if (unit == u'/' && depth == 0) {
      pieces.emplace_back();
      continue;
    }
    pieces.back() += unit;
  }
  return pieces;
}

}  // namespace

device_path_text_protocol::device_path_text_protocol(std::vector<device_path_text> known,
                                                     memory_model& memory)
    : known_(std::move(known)), memory_(memory) {
  interface_.ConvertTextToDeviceNode = efi_convert_text_to_device_node;
  interface_.ConvertTextToDevicePath = efi_convert_text_to_device_path;
}

std::vector<uint8_t> device_path_text_protocol::convert(const std::u16string& text) const {
  std::vector<uint8_t> nodes;
  for (const std::u16string& piece : split_nodes(text)) {
    if (piece.empty()) continue;
    std::vector<uint8_t> path = device_path().file_path(piece).bytes();
    for (const device_path_text& k : known_) {
      // The loop does not stop at a match, so the last of several entries with the same text wins.
      if (k.text == piece) path = k.path;
    }
    nodes.insert(nodes.end(), path.begin(), path.begin() + device_path_body_size(path.data()));
  }
  const std::vector<uint8_t> end = device_path().bytes();
  nodes.insert(nodes.end(), end.begin(), end.end());
  return nodes;
}

EFI_DEVICE_PATH_PROTOCOL* device_path_text_protocol::convert_text_to_device_path(
    const CHAR16* text) {
  if (text == nullptr || text[0] == 0) return nullptr;
  // Recorded before the allocation, so texts() includes conversions that fail for lack of memory.
  texts_.push_back(text);
  const std::vector<uint8_t> path = convert(text);
  void* block = nullptr;
  if (memory_.allocate_pool(EfiBootServicesData, path.size(), &block, owner::stub) != EFI_SUCCESS) {
    return nullptr;
  }
  memcpy(block, path.data(), path.size());
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(block);
}

}  // namespace sim
