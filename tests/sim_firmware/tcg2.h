// The TPM 2.0 measurement protocol, EFI_TCG2_PROTOCOL, installed on the
// handle "tcg2". Its logs and measurements are kept as measurement_state.h
// describes.
#ifndef QUARN_SIM_TCG2_H
#define QUARN_SIM_TCG2_H

#include <cstdint>

#include "efi_measurement.h"
#include "tests/sim_firmware/measurement_protocol.h"

namespace sim {

// The highest PCR index a TPM 2.0 PC Client platform has.
inline constexpr uint32_t tcg2_highest_pcr = 23;

class tcg2_protocol : public measurement_protocol<EFI_TCG2_PROTOCOL> {
 public:
  tcg2_protocol(const measurement_setup& setup, memory_model& memory, misuse_log& misuse);

  // HashLogExtendEvent, after the machine has counted the call.
  EFI_STATUS hash_log_extend_event(EFI_TCG2_PROTOCOL* self, uint64_t flags,
                                   EFI_PHYSICAL_ADDRESS data, uint64_t data_length,
                                   EFI_TCG2_EVENT* event);
};

}  // namespace sim

#endif
