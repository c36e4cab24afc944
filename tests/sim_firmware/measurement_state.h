// What the two measurement protocols, EFI_TCG2_PROTOCOL (tcg2.h) and
// EFI_CC_MEASUREMENT_PROTOCOL (cc_measurement.h), keep alike: event logs as
// GetEventLog hands them out, and a record of every HashLogExtendEvent call.
//
// A scenario describes the firmware's logs and final-events table (see
// measurement_setup); the machine places the logs in firmware memory below
// 4 GiB, installs the final-events table as a firmware configuration table
// and the protocol on its own handle. Nothing is hashed or extended: a call
// is checked as the firmware checks it, recorded with a copy of the event and
// of the data it names, and answered EFI_SUCCESS. Measurements are not
// appended to the logs or the final-events table.
#ifndef QUARN_SIM_MEASUREMENT_STATE_H
#define QUARN_SIM_MEASUREMENT_STATE_H

#include <cstdint>
#include <optional>
#include <vector>

#include "efi_measurement.h"
#include "efi_types.h"
#include "tests/sim_firmware/memory.h"
#include "tests/sim_firmware/misuse.h"

namespace sim {

// One event log, as GetEventLog answers for one format. A format without a
// log is refused with EFI_INVALID_PARAMETER.
struct event_log {
  uint32_t format;             // EFI_TCG2_EVENT_LOG_FORMAT_* or EFI_CC_EVENT_LOG_FORMAT_TCG_2
  std::vector<uint8_t> bytes;  // the events back to back, from the first
  // Offset in bytes of the last event's start; none gives EventLogLastEntry 0
  // (an empty log).
  std::optional<uint64_t> last_entry;
  bool no_location = false;  // EFI_SUCCESS with EventLogLocation and EventLogLastEntry 0
  bool truncated = false;    // EventLogTruncated
};

struct measurement_setup {
  std::vector<event_log> logs;
  // The final-events table's bytes (EFI_FINAL_EVENTS_TABLE_HEADER, then the
  // events), installed under the protocol's final-events table GUID.
  std::optional<std::vector<uint8_t>> final_events;
};

// One HashLogExtendEvent call as the firmware received it.
struct measurement_call {
  uint64_t flags;
  uint64_t data_address;
  uint64_t data_length;
  std::vector<uint8_t> data;   // the bytes hashed, copied at the call
  std::vector<uint8_t> event;  // the event's Size bytes (its header alone when Size is smaller)
  EFI_STATUS result;           // what the call answered
};

// The state both measurement protocols keep: the placed logs, the formats
// asked for and the measurements.
class measurement_state {
 public:
  measurement_state(const measurement_setup& setup, memory_model& memory, misuse_log& misuse);

  EFI_STATUS get_event_log(uint32_t format, EFI_PHYSICAL_ADDRESS* location,
                           EFI_PHYSICAL_ADDRESS* last_entry, BOOLEAN* truncated);
  // Checks and records a call whose event header has been found valid or
  // not (header_valid) by the protocol.
  EFI_STATUS hash_log_extend_event(uint64_t flags, EFI_PHYSICAL_ADDRESS data, uint64_t data_length,
                                   const void* event, bool header_valid);

  const std::vector<uint32_t>& formats_asked() const { return formats_asked_; }
  const std::vector<measurement_call>& measurements() const { return measurements_; }
  // Where the log of a format was placed (0 when it was not).
  EFI_PHYSICAL_ADDRESS log_address(uint32_t format) const;

 private:
  struct placed_log {
    event_log log;
    EFI_PHYSICAL_ADDRESS address;
  };

  bool readable(uint64_t address, uint64_t length) const;

  memory_model& memory_;
  misuse_log& misuse_;
  std::vector<placed_log> logs_;
  std::vector<uint32_t> formats_asked_;
  std::vector<measurement_call> measurements_;
};

// The index an EFI_TCG2_EVENT's or EFI_CC_EVENT's header names (PCRIndex or
// MrIndex), when the header has its own size and version 1; nothing when it
// has not, or for a null event.
std::optional<uint32_t> event_header_index(const void* event);

// Places bytes in a firmware pool block of the given type below 4 GiB.
EFI_PHYSICAL_ADDRESS place_firmware_bytes(memory_model& memory, uint32_t type,
                                          const std::vector<uint8_t>& bytes);

}  // namespace sim

#endif
