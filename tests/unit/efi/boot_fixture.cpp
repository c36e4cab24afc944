/*
 * Gives boot tests a known starting point and readable results: it restores the stub's global
 * options, turns a thrown handoff into a return value, and builds and reads device trees through
 * libfdt. Tree edits throw on failure and return the tree, so a test can chain them. The lookups
 * return an empty optional instead, because a missing property can be the expected result.
 */
#include "tests/unit/efi/boot_fixture.h"

#include <libfdt.h>

#include <cstring>
#include <stdexcept>
#include <tuple>

#include "efi/cmdline/options.h"
#include "efi/graphics/video_request.h"

namespace boot_fixture {

namespace {

// Copies the variables' values now and returns what puts them back.
template <typename... T>
auto restorer(T&... variables) {
  // The variables are captured by reference but their values by copy, so each call writes the same
  // saved values back. The variables must outlive the returned function.
  return [&variables..., start = std::make_tuple(variables...)] { std::tie(variables...) = start; };
}

// Taken before any test runs, so the values are the stub's own initial ones.
const auto restore_stub_options =
    restorer(message_threshold, noinitrd_flag, novamap_flag, pci_dma_disable_flag, nokaslr_flag,
             nochunk_flag, efi_option_flag, video_mode_request);

}  // namespace

void reset_stub_options() { restore_stub_options(); }

std::string console_ascii(const sim::machine& m) {
  std::string text;
  for (char16_t unit : m.console_text()) {
    if (unit == u'\r') continue;
    // Works per UTF-16 unit, so a character outside the basic plane becomes two question marks.
    text += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  return text;
}

// An empty result means that boot returned without a handoff. Exceptions of other types pass
// through to the test.
std::optional<handoff> run_to_handoff(const std::function<void()>& boot) {
  try {
    boot();
  } catch (const handoff& reached) {
    return reached;
  }
  return std::nullopt;
}

// Rounds up to whole units of eight bytes: a capacity of 100 gives 13. The space not yet used is
// what later edits consume.
tree::tree(uint32_t capacity) : storage_((capacity + 7) / 8) {
  if (fdt_create_empty_tree(data(), static_cast<int>(capacity)) != 0) {
    throw std::runtime_error("fdt_create_empty_tree failed");
  }
}

tree tree::copy_of(const void* fdt) {
  tree copy(fdt_totalsize(fdt));
  memcpy(copy.data(), fdt, fdt_totalsize(fdt));
  return copy;
}

namespace {

int node_at(void* fdt, const std::string& path) {
  // Looked up again for each edit, since adding nodes or properties shifts the offsets behind
  // them.
  const int node = fdt_path_offset(fdt, path.c_str());
  if (node < 0) throw std::runtime_error("no node " + path);
  return node;
}

void check(int result, const char* what) {
  if (result != 0) throw std::runtime_error(std::string(what) + " failed");
}

}  // namespace

tree& tree::property(const std::string& path, const std::string& name,
                     const std::vector<uint8_t>& value) {
  check(fdt_setprop(data(), node_at(data(), path), name.c_str(), value.data(),
                    static_cast<int>(value.size())),
        "fdt_setprop");
  return *this;
}

tree& tree::string_property(const std::string& path, const std::string& name,
                            const std::string& value) {
  std::vector<uint8_t> bytes(value.begin(), value.end());
  // Device tree strings include their terminator, so "ok" is stored as three bytes.
  bytes.push_back(0);
  return property(path, name, bytes);
}

tree& tree::node(const std::string& parent, const std::string& name) {
  // Success returns the new node's offset, which is not zero, so check() cannot be used here.
  if (fdt_add_subnode(data(), node_at(data(), parent), name.c_str()) < 0) {
    throw std::runtime_error("fdt_add_subnode failed");
  }
  return *this;
}

tree& tree::reservation(uint64_t address, uint64_t size) {
  check(fdt_add_mem_rsv(data(), address, size), "fdt_add_mem_rsv");
  return *this;
}

tree& tree::pack() {
  // Packing shrinks the tree to what it uses, so it belongs after the last addition; a later one
  // would find no space and throw.
  check(fdt_pack(data()), "fdt_pack");
  return *this;
}

uint32_t tree::size() const { return fdt_totalsize(data()); }

std::optional<std::vector<uint8_t>> property(const void* fdt, const std::string& path,
                                             const std::string& name) {
  const int node = fdt_path_offset(fdt, path.c_str());
  if (node < 0) return std::nullopt;
  int length = 0;
  const auto* value = static_cast<const uint8_t*>(fdt_getprop(fdt, node, name.c_str(), &length));
  // A property without a value still has a non-null pointer, so it gives an empty vector, distinct
  // from a missing one.
  if (value == nullptr) return std::nullopt;
  return std::vector<uint8_t>(value, value + length);
}

uint64_t big_endian(const std::vector<uint8_t>& bytes) {
  uint64_t value = 0;
  // The bytes 0x12 0x34 give 0x1234. No bytes give 0, and beyond eight only the last eight count.
  for (uint8_t byte : bytes) value = value << 8 | byte;
  return value;
}

std::optional<uint64_t> number(const void* fdt, const std::string& path, const std::string& name) {
  const auto bytes = property(fdt, path, name);
  if (!bytes) return std::nullopt;
  return big_endian(*bytes);
}

}  // namespace boot_fixture
