/*
 * Connects the TCG2 protocol table to the simulated measurement state. The table functions find
 * the current machine, let it count the call or inject a status, and forward to the protocol
 * object. Reading the log is left to the shared base class, while extending it first passes the
 * TCG2 check of the PCR index here.
 */
#include "tests/sim_firmware/tcg2.h"

#include <optional>

#include "tests/sim_firmware/machine.h"

namespace sim {

namespace {

EFI_STATUS EFIAPI efi_get_event_log(EFI_TCG2_PROTOCOL* self, EFI_TCG2_EVENT_LOG_FORMAT format,
                                    EFI_PHYSICAL_ADDRESS* location,
                                    EFI_PHYSICAL_ADDRESS* last_entry, BOOLEAN* truncated) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::tcg2_get_event_log)) return *injected;
  return m.tcg2()->get_event_log(self, format, location, last_entry, truncated);
}

EFI_STATUS EFIAPI efi_hash_log_extend_event(EFI_TCG2_PROTOCOL* self, uint64_t flags,
                                            EFI_PHYSICAL_ADDRESS data, uint64_t data_length,
                                            EFI_TCG2_EVENT* event) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::tcg2_hash_log_extend_event)) return *injected;
  return m.tcg2()->hash_log_extend_event(self, flags, data, data_length, event);
}

}  // namespace

tcg2_protocol::tcg2_protocol(const measurement_setup& setup, memory_model& memory,
                             misuse_log& misuse)
    : measurement_protocol("EFI_TCG2_PROTOCOL", setup, memory, misuse) {
  interface_.GetEventLog = efi_get_event_log;
  interface_.HashLogExtendEvent = efi_hash_log_extend_event;
}

EFI_STATUS tcg2_protocol::hash_log_extend_event(EFI_TCG2_PROTOCOL* self, uint64_t flags,
                                                EFI_PHYSICAL_ADDRESS data, uint64_t data_length,
                                                EFI_TCG2_EVENT* event) {
  // A call through another interface pointer is turned away before the event is read or the
  // measurement state changes.
  if (!is_self(self)) return EFI_INVALID_PARAMETER;
  const std::optional<uint32_t> pcr = event_header_index(event);
  // The index is read only if the header yielded one. PCR 23 is still accepted, 24 is not.
  const bool header_valid = pcr && *pcr <= tcg2_highest_pcr;
  // A bad header is not answered here: the verdict goes along with the arguments, and the shared
  // state chooses the status.
  return state_.hash_log_extend_event(flags, data, data_length, event, header_valid);
}

}  // namespace sim
