/*
 * Runs events and timers against a shared clock that moves only in advance_to(). A wait looks for
 * a signalled event, and if it finds none it asks next_wakeup() for the earliest time that could
 * change this, moves there and looks again. Events are either timers and plain events, which carry
 * a signalled flag, or firmware conditions, which are asked anew each time. A handle is the
 * address of an event in events_ and is looked up before use.
 */
#include "tests/sim_firmware/events.h"

#include <algorithm>

namespace sim {

event_table::event_table(virtual_clock& clock, misuse_log& misuse)
    : clock_(clock), misuse_(misuse) {}

// The event keeps the default owner, firmware, so close() refuses it.
EFI_EVENT event_table::add_condition(std::function<bool()> ready,
                                     std::function<std::optional<uint64_t>()> next) {
  auto e = std::make_unique<event>();
  e->type = EVT_NOTIFY_WAIT;
  e->ready = std::move(ready);
  e->next = std::move(next);
  events_.push_back(std::move(e));
  return events_.back().get();
}

EFI_STATUS event_table::create(uint32_t type, EFI_TPL, EFI_EVENT_NOTIFY notify, void*,
                               EFI_EVENT* handle, owner by) {
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  if ((type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0) {
    if (notify == nullptr) return EFI_INVALID_PARAMETER;
    // Notification functions are not simulated; the stub uses none.
    misuse_.add("CreateEvent with a notification function");
    return EFI_UNSUPPORTED;
  }
  auto e = std::make_unique<event>();
  e->type = type;
  e->by = by;
  events_.push_back(std::move(e));
  *handle = events_.back().get();
  return EFI_SUCCESS;
}

event_table::event* event_table::find(EFI_EVENT handle) {
  for (auto& e : events_) {
    if (e.get() == handle) return e.get();
  }
  return nullptr;
}

EFI_STATUS event_table::set_timer(EFI_EVENT handle, uint32_t type, uint64_t trigger_time) {
  event* e = find(handle);
  if (e == nullptr || (e->type & EVT_TIMER) == 0 || type > TimerRelative) {
    return EFI_INVALID_PARAMETER;
  }
  e->armed = type != TimerCancel;
  // A period of 0 marks a one-shot timer, so a periodic timer gets at least 1; this also lets the
  // catch-up loop in advance_to() end.
  e->period = type == TimerPeriodic ? std::max<uint64_t>(trigger_time, 1) : 0;
  e->deadline = clock_.now + trigger_time;
  return EFI_SUCCESS;
}

// Touches all armed timers, including those nobody is waiting on. Missed periods merge into one
// signal: with deadline 10, period 10 and a move to 35, the event is signalled once and its next
// deadline is 40.
void event_table::advance_to(uint64_t time) {
  clock_.now = std::max(clock_.now, time);
  for (auto& e : events_) {
    if (!e->armed || e->deadline > clock_.now) continue;
    e->signalled = true;
    if (e->period != 0) {
      while (e->deadline <= clock_.now) e->deadline += e->period;
    } else {
      e->armed = false;
    }
  }
}

// The handles must have been checked already, as wait() does, because the result of find() is used
// without a test.
std::optional<uint64_t> event_table::next_wakeup(UINTN count, EFI_EVENT* events) {
  std::optional<uint64_t> next;
  auto consider = [&next](uint64_t t) { next = next ? std::min(*next, t) : t; };
  for (UINTN i = 0; i < count; ++i) {
    event* e = find(events[i]);
    if (e->armed) consider(e->deadline);
    if (e->next) {
      if (auto t = e->next()) consider(*t);
    }
  }
  return next;
}

EFI_STATUS event_table::wait(UINTN count, EFI_EVENT* events, UINTN* index) {
  if (count == 0 || events == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
  for (UINTN i = 0; i < count; ++i) {
    event* e = find(events[i]);
    if (e == nullptr) {
      *index = i;
      return EFI_INVALID_PARAMETER;
    }
    if ((e->type & EVT_NOTIFY_SIGNAL) != 0) {
      *index = i;
      return EFI_INVALID_PARAMETER;
    }
  }
  // Moves no time, but signals timers that are already due, such as one set with a trigger time of
  // 0.
  advance_to(clock_.now);
  for (;;) {
    for (UINTN i = 0; i < count; ++i) {
      event* e = find(events[i]);
      // The lowest index wins when several events are ready. Taking an event clears its flag, so
      // the next wait needs a new signal; a condition such as a waiting key stays ready until its
      // source changes.
      if (e->ready ? e->ready() : e->signalled) {
        e->signalled = false;
        *index = i;
        return EFI_SUCCESS;
      }
    }
    const std::optional<uint64_t> next = next_wakeup(count, events);
    // Without a future time the loop would never end, so the wait is reported and fails instead.
    if (!next) {
      misuse_.add("WaitForEvent on events that can never be signalled");
      return EFI_DEVICE_ERROR;
    }
    advance_to(*next);
  }
}

EFI_STATUS event_table::close(EFI_EVENT handle) {
  auto it = std::find_if(events_.begin(), events_.end(),
                         [handle](const auto& e) { return e.get() == handle; });
  if (it == events_.end()) {
    misuse_.add("CloseEvent of an unknown event");
    return EFI_INVALID_PARAMETER;
  }
  if ((*it)->by == owner::firmware) {
    misuse_.add("CloseEvent of an event the firmware owns");
    return EFI_INVALID_PARAMETER;
  }
  events_.erase(it);
  return EFI_SUCCESS;
}

// One microsecond is ten clock units, so a stall of 5 moves the clock by 50. Timers that fall due
// on the way are signalled.
void event_table::stall(uint64_t microseconds) { advance_to(clock_.now + microseconds * 10); }

size_t event_table::open_events(owner by) const {
  return static_cast<size_t>(
      std::count_if(events_.begin(), events_.end(), [by](const auto& e) { return e->by == by; }));
}

}  // namespace sim
