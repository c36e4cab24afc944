/*
 * Connects the text protocols to a record of output and a queue of timed keys. The EFI entry
 * points go through the current machine, which may inject a status, before they reach the console.
 * Reading a key and waiting for one share key_ready(), so a wait that ends on WaitForKey is
 * followed by a read that finds the key.
 */
#include "tests/sim_firmware/console.h"

#include "tests/sim_firmware/machine.h"

namespace sim {

namespace {

EFI_STATUS EFIAPI efi_output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* text) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::output_string)) return *injected;
  return m.text_console().output_string(text);
}

EFI_STATUS EFIAPI efi_read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* key) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::read_key_stroke)) return *injected;
  return m.text_console().read_key_stroke(key);
}

}  // namespace

console::console(virtual_clock& clock, event_table& events, std::vector<scripted_key> keys)
    : clock_(clock), keys_(keys.begin(), keys.end()) {
  mode_.MaxMode = 1;
  output_.OutputString = efi_output_string;
  output_.Mode = &mode_;
  input_.ReadKeyStroke = efi_read_key_stroke;
  // Both functions hold this, so the console must stay at its address while the event table can
  // still call them. With no keys left there is no next time, and the event can never fire.
  input_.WaitForKey = events.add_condition([this] { return key_ready(); },
                                           [this]() -> std::optional<uint64_t> {
                                             if (keys_.empty()) return std::nullopt;
                                             return keys_.front().arrival;
                                           });
}

// Looks at the front key alone, so a late key holds back those queued behind it.
bool console::key_ready() const { return !keys_.empty() && keys_.front().arrival <= clock_.now; }

EFI_STATUS console::output_string(const CHAR16* text) {
  if (text == nullptr) return EFI_INVALID_PARAMETER;
  writes_.emplace_back(text);
  return EFI_SUCCESS;
}

EFI_STATUS console::read_key_stroke(EFI_INPUT_KEY* key) {
  if (key == nullptr) return EFI_INVALID_PARAMETER;
  if (!key_ready()) return EFI_NOT_READY;
  *key = keys_.front().key;
  keys_.pop_front();
  return EFI_SUCCESS;
}

}  // namespace sim
