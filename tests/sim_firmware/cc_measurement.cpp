/*
 * Answers the firmware's measurement calls: each EFI entry point reports the call to the current
 * machine, returns an injected status if there is one, and otherwise forwards its arguments to the
 * machine's protocol object. That object first checks that self is its own interface. Its map from
 * PCR to register then serves two calls: MapPcrToMrIndex looks a PCR up in it, and
 * HashLogExtendEvent checks that an event's register is among its values before the shared state_
 * does the measuring.
 */
#include "tests/sim_firmware/cc_measurement.h"

#include <optional>

#include "tests/sim_firmware/machine.h"

namespace sim {

namespace {

EFI_STATUS EFIAPI efi_get_event_log(EFI_CC_MEASUREMENT_PROTOCOL* self,
                                    EFI_CC_EVENT_LOG_FORMAT format, EFI_PHYSICAL_ADDRESS* location,
                                    EFI_PHYSICAL_ADDRESS* last_entry, BOOLEAN* truncated) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::cc_get_event_log)) return *injected;
  return m.cc_measurement()->get_event_log(self, format, location, last_entry, truncated);
}

EFI_STATUS EFIAPI efi_hash_log_extend_event(EFI_CC_MEASUREMENT_PROTOCOL* self, uint64_t flags,
                                            EFI_PHYSICAL_ADDRESS data, uint64_t data_length,
                                            EFI_CC_EVENT* event) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::cc_hash_log_extend_event)) return *injected;
  return m.cc_measurement()->hash_log_extend_event(self, flags, data, data_length, event);
}

EFI_STATUS EFIAPI efi_map_pcr_to_mr_index(EFI_CC_MEASUREMENT_PROTOCOL* self, uint32_t pcr,
                                          EFI_CC_MR_INDEX* mr_index) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::cc_map_pcr_to_mr_index)) return *injected;
  return m.cc_measurement()->map_pcr_to_mr_index(self, pcr, mr_index);
}

}  // namespace

// PCR 7 is listed apart from the loops because it shares register 2 with PCR 1. No PCR maps to 0,
// so with this map an event naming register 0 has no valid header.
std::map<uint32_t, uint32_t> tdx_mr_indices() {
  std::map<uint32_t, uint32_t> map{{0, 1}, {1, 2}, {7, 2}};
  for (uint32_t pcr = 2; pcr <= 6; ++pcr) map[pcr] = 3;
  for (uint32_t pcr = 8; pcr <= 15; ++pcr) map[pcr] = 4;
  return map;
}

cc_measurement_protocol::cc_measurement_protocol(const cc_setup& setup, memory_model& memory,
                                                 misuse_log& misuse)
    : measurement_protocol("EFI_CC_MEASUREMENT_PROTOCOL", setup, memory, misuse),
      mr_index_of_pcr_(setup.mr_index_of_pcr) {
  interface_.GetEventLog = efi_get_event_log;
  interface_.HashLogExtendEvent = efi_hash_log_extend_event;
  interface_.MapPcrToMrIndex = efi_map_pcr_to_mr_index;
}

// Searches the values of the map, not its keys, since an event names a register rather than a PCR.
// With the default map 1 to 4 pass, while 0 and 5 do not.
bool cc_measurement_protocol::is_register(uint32_t mr_index) const {
  for (const auto& [pcr, mr] : mr_index_of_pcr_) {
    if (mr == mr_index) return true;
  }
  return false;
}

EFI_STATUS cc_measurement_protocol::hash_log_extend_event(EFI_CC_MEASUREMENT_PROTOCOL* self,
                                                          uint64_t flags, EFI_PHYSICAL_ADDRESS data,
                                                          uint64_t data_length,
                                                          EFI_CC_EVENT* event) {
  if (!is_self(self)) return EFI_INVALID_PARAMETER;
  const std::optional<uint32_t> mr_index = event_header_index(event);
  const bool header_valid = mr_index && is_register(*mr_index);
  // A bad header is not refused here: the verdict goes to state_ with the other arguments, and the
  // status comes from there.
  return state_.hash_log_extend_event(flags, data, data_length, event, header_valid);
}

EFI_STATUS cc_measurement_protocol::map_pcr_to_mr_index(EFI_CC_MEASUREMENT_PROTOCOL* self,
                                                        uint32_t pcr, EFI_CC_MR_INDEX* mr_index) {
  if (!is_self(self)) return EFI_INVALID_PARAMETER;
  // Recorded before the remaining checks, so pcrs_mapped() also lists requests that are then
  // refused, such as PCR 16 under the default map.
  pcrs_mapped_.push_back(pcr);
  if (mr_index == nullptr) return EFI_INVALID_PARAMETER;
  const auto it = mr_index_of_pcr_.find(pcr);
  if (it == mr_index_of_pcr_.end()) return EFI_INVALID_PARAMETER;
  *mr_index = it->second;
  return EFI_SUCCESS;
}

}  // namespace sim
