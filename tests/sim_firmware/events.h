// Events and timers on a virtual clock. Time passes only when the code under
// test waits (WaitForEvent runs the clock forward to the next thing that can
// signal) or stalls.
#ifndef QUARN_SIM_EVENTS_H
#define QUARN_SIM_EVENTS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "efi_tables.h"
#include "tests/sim_firmware/memory.h"
#include "tests/sim_firmware/misuse.h"

namespace sim {

// Time in the 100-nanosecond units of SetTimer.
struct virtual_clock {
  uint64_t now = 0;
};

class event_table {
 public:
  event_table(virtual_clock& clock, misuse_log& misuse);

  // An event the firmware signals by a condition, like a console's WaitForKey:
  // ready() says whether it is signalled now, next() when it will become so.
  EFI_EVENT add_condition(std::function<bool()> ready,
                          std::function<std::optional<uint64_t>()> next);

  EFI_STATUS create(uint32_t type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY notify, void* context,
                    EFI_EVENT* event, owner by);
  EFI_STATUS set_timer(EFI_EVENT event, uint32_t type, uint64_t trigger_time);
  EFI_STATUS wait(UINTN count, EFI_EVENT* events, UINTN* index);
  EFI_STATUS close(EFI_EVENT event);
  void stall(uint64_t microseconds);

  // Inspection: events the code under test created and did not close.
  size_t open_events(owner by) const;

 private:
  struct event {
    uint32_t type = 0;
    owner by = owner::firmware;
    bool signalled = false;
    bool armed = false;
    uint64_t deadline = 0;
    uint64_t period = 0;
    std::function<bool()> ready;
    std::function<std::optional<uint64_t>()> next;
  };

  event* find(EFI_EVENT handle);
  void advance_to(uint64_t time);
  std::optional<uint64_t> next_wakeup(UINTN count, EFI_EVENT* events);

  virtual_clock& clock_;
  misuse_log& misuse_;
  std::vector<std::unique_ptr<event>> events_;
};

}  // namespace sim

#endif
