/*
 * Races the console's key event against a timer event and reads the key only when the key event
 * wins.
 */
#include "efi/graphics/key_wait.h"

#include "efi/entry/system_table.h"

namespace {

// SetTimer counts in units of 100 ns.
constexpr uint64_t timer_units_per_microsecond = 10;

}  // namespace

EFI_STATUS wait_key_or_timeout(uint32_t microseconds, EFI_INPUT_KEY* key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* input = system_table->ConIn;
  if (input == nullptr) return EFI_UNSUPPORTED;
  EFI_BOOT_SERVICES* services = boot_services();

  EFI_EVENT timer = nullptr;
  EFI_STATUS status = services->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
  if (status != EFI_SUCCESS) return status;

  // The product is taken in 64 bits: 10 seconds is 100,000,000 units, but 32 bits would wrap
  // beyond about 429 seconds.
  status = services->SetTimer(timer, TimerRelative,
                              uint64_t{microseconds} * timer_units_per_microsecond);
  if (status == EFI_SUCCESS) {
    EFI_EVENT events[2] = {input->WaitForKey, timer};
    UINTN index = 0;
    status = services->WaitForEvent(2, events, &index);
    if (status == EFI_SUCCESS) {
      status = index != 0 ? EFI_TIMEOUT : input->ReadKeyStroke(input, key);
    }
  }
  // Reached after a failed SetTimer or wait too, so a created event is closed on every path.
  services->CloseEvent(timer);
  return status;
}
