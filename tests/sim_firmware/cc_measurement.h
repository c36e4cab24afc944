// The confidential-computing measurement protocol,
// EFI_CC_MEASUREMENT_PROTOCOL, installed on the handle "cc_measurement". It
// keeps its logs and measurements as measurement_state.h describes and maps
// TPM PCR indices to its own measurement registers.
#ifndef QUARN_SIM_CC_MEASUREMENT_H
#define QUARN_SIM_CC_MEASUREMENT_H

#include <cstdint>
#include <map>
#include <vector>

#include "efi_measurement.h"
#include "tests/sim_firmware/measurement_protocol.h"

namespace sim {

// The mapping of an Intel TDX guest: PCR 0 to RTMR[0] (register 1), PCRs 1
// and 7 to RTMR[1] (2), PCRs 2 to 6 to RTMR[2] (3), PCRs 8 to 15 to RTMR[3]
// (4). Other PCRs have no register.
std::map<uint32_t, uint32_t> tdx_mr_indices();

struct cc_setup : measurement_setup {
  // MapPcrToMrIndex answers from this; a PCR not in it is refused with
  // EFI_INVALID_PARAMETER, and HashLogExtendEvent takes only its registers.
  std::map<uint32_t, uint32_t> mr_index_of_pcr = tdx_mr_indices();
};

class cc_measurement_protocol : public measurement_protocol<EFI_CC_MEASUREMENT_PROTOCOL> {
 public:
  cc_measurement_protocol(const cc_setup& setup, memory_model& memory, misuse_log& misuse);

  // The protocol members besides GetEventLog, after the machine has counted
  // the call.
  EFI_STATUS hash_log_extend_event(EFI_CC_MEASUREMENT_PROTOCOL* self, uint64_t flags,
                                   EFI_PHYSICAL_ADDRESS data, uint64_t data_length,
                                   EFI_CC_EVENT* event);
  EFI_STATUS map_pcr_to_mr_index(EFI_CC_MEASUREMENT_PROTOCOL* self, uint32_t pcr,
                                 EFI_CC_MR_INDEX* mr_index);

  // The PCRs MapPcrToMrIndex was asked for, in order.
  const std::vector<uint32_t>& pcrs_mapped() const { return pcrs_mapped_; }

 private:
  bool is_register(uint32_t mr_index) const;

  std::map<uint32_t, uint32_t> mr_index_of_pcr_;
  std::vector<uint32_t> pcrs_mapped_;
};

}  // namespace sim

#endif
