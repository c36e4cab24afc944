// What the two measurement protocols answer alike: every call checks its
// This, GetEventLog answers from the shared measurement_state, and the tests
// inspect that state. Interface is EFI_TCG2_PROTOCOL or
// EFI_CC_MEASUREMENT_PROTOCOL; the protocol itself (tcg2.h, cc_measurement.h)
// fills in the interface's members and checks its events' headers.
#ifndef QUARN_SIM_MEASUREMENT_PROTOCOL_H
#define QUARN_SIM_MEASUREMENT_PROTOCOL_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/sim_firmware/measurement_state.h"

namespace sim {

template <typename Interface>
class measurement_protocol {
 public:
  measurement_protocol(const measurement_protocol&) = delete;
  measurement_protocol& operator=(const measurement_protocol&) = delete;

  Interface* interface() { return &interface_; }

  // GetEventLog, after the machine has counted the call.
  EFI_STATUS get_event_log(Interface* self, uint32_t format, EFI_PHYSICAL_ADDRESS* location,
                           EFI_PHYSICAL_ADDRESS* last_entry, BOOLEAN* truncated) {
    if (!is_self(self)) return EFI_INVALID_PARAMETER;
    return state_.get_event_log(format, location, last_entry, truncated);
  }

  // Inspection.
  const std::vector<uint32_t>& formats_asked() const { return state_.formats_asked(); }
  const std::vector<measurement_call>& measurements() const { return state_.measurements(); }
  EFI_PHYSICAL_ADDRESS log_address(uint32_t format) const { return state_.log_address(format); }

 protected:
  // name: the protocol's, as the misuse log calls it.
  measurement_protocol(const char* name, const measurement_setup& setup, memory_model& memory,
                       misuse_log& misuse)
      : state_(setup, memory, misuse), name_(name), misuse_(misuse) {}

  // Whether self is this protocol's interface; a misuse when it is not.
  bool is_self(Interface* self) {
    if (self == &interface_) return true;
    misuse_.add(std::string(name_) + " called with another This");
    return false;
  }

  measurement_state state_;
  Interface interface_{};

 private:
  const char* name_;
  misuse_log& misuse_;
};

}  // namespace sim

#endif
