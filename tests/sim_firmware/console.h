// The text consoles: ConOut records every OutputString call, ConIn hands out
// scripted keys, each from its arrival time on the virtual clock.
#ifndef QUARN_SIM_CONSOLE_H
#define QUARN_SIM_CONSOLE_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "efi_console.h"
#include "tests/sim_firmware/events.h"

namespace sim {

struct scripted_key {
  EFI_INPUT_KEY key;
  uint64_t arrival;  // 100-ns units of the virtual clock
};

class console {
 public:
  console(virtual_clock& clock, event_table& events, std::vector<scripted_key> keys);
  console(const console&) = delete;
  console& operator=(const console&) = delete;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* output() { return &output_; }
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* input() { return &input_; }

  EFI_STATUS output_string(const CHAR16* text);
  EFI_STATUS read_key_stroke(EFI_INPUT_KEY* key);

  // The units of each OutputString call, without the terminating 0.
  const std::vector<std::u16string>& writes() const { return writes_; }
  size_t keys_left() const { return keys_.size(); }

 private:
  bool key_ready() const;

  virtual_clock& clock_;
  std::deque<scripted_key> keys_;
  std::vector<std::u16string> writes_;
  SIMPLE_TEXT_OUTPUT_MODE mode_{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL output_{};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL input_{};
};

}  // namespace sim

#endif
