// EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL, for the texts a scenario knows.
//
// ConvertTextToDevicePath splits the text at every '/' outside parentheses
// and converts each piece: a piece the scenario lists becomes the nodes given
// for it, any other piece a file-path node holding that text (as edk2 treats
// text it does not recognise); empty pieces are dropped. The path, end node
// included, is a pool block handed to the caller, who frees it. Empty text,
// or an injected failure, gives null. ConvertTextToDeviceNode is not
// simulated.
#ifndef QUARN_SIM_DEVICE_PATH_TEXT_H
#define QUARN_SIM_DEVICE_PATH_TEXT_H

#include <cstdint>
#include <string>
#include <vector>

#include "efi_device_path.h"
#include "efi_types.h"
#include "tests/sim_firmware/memory.h"

namespace sim {

// A node text and the path it stands for (end node included, as
// sim::device_path builds it; only the nodes before the end are used).
struct device_path_text {
  std::u16string text;
  std::vector<uint8_t> path;
};

class device_path_text_protocol {
 public:
  device_path_text_protocol(std::vector<device_path_text> known, memory_model& memory);
  device_path_text_protocol(const device_path_text_protocol&) = delete;
  device_path_text_protocol& operator=(const device_path_text_protocol&) = delete;

  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* interface() { return &interface_; }

  // The protocol member, after the machine has counted the call.
  EFI_DEVICE_PATH_PROTOCOL* convert_text_to_device_path(const CHAR16* text);

  // Inspection: every text asked for.
  const std::vector<std::u16string>& texts() const { return texts_; }

 private:
  std::vector<uint8_t> convert(const std::u16string& text) const;

  std::vector<device_path_text> known_;
  memory_model& memory_;
  std::vector<std::u16string> texts_;
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL interface_{};
};

}  // namespace sim

#endif
