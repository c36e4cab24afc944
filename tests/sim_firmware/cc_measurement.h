// The confidential-computing measurement protocol,
// EFI_CC_MEASUREMENT_PROTOCOL, installed on the handle "cc_measurement". It
// keeps its logs and measurements like EFI_TCG2_PROTOCOL (tcg2.h) and maps
// TPM PCR indices to its own measurement registers.
#ifndef QUARN_SIM_CC_MEASUREMENT_H
#define QUARN_SIM_CC_MEASUREMENT_H

#include <cstdint>
#include <map>
#include <vector>

#include "efi_measurement.h"
#include "tests/sim_firmware/tcg2.h"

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

class cc_measurement_protocol {
 public:
  cc_measurement_protocol(const cc_setup& setup, memory_model& memory, misuse_log& misuse);
  cc_measurement_protocol(const cc_measurement_protocol&) = delete;
  cc_measurement_protocol& operator=(const cc_measurement_protocol&) = delete;

  EFI_CC_MEASUREMENT_PROTOCOL* interface() { return &interface_; }

  // The protocol members, after the machine has counted the call.
  EFI_STATUS get_event_log(EFI_CC_MEASUREMENT_PROTOCOL* self, uint32_t format,
                           EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* last_entry,
                           BOOLEAN* truncated);
  EFI_STATUS hash_log_extend_event(EFI_CC_MEASUREMENT_PROTOCOL* self, uint64_t flags,
                                   EFI_PHYSICAL_ADDRESS data, uint64_t data_length,
                                   EFI_CC_EVENT* event);
  EFI_STATUS map_pcr_to_mr_index(EFI_CC_MEASUREMENT_PROTOCOL* self, uint32_t pcr,
                                 EFI_CC_MR_INDEX* mr_index);

  // Inspection.
  const std::vector<uint32_t>& formats_asked() const { return state_.formats_asked(); }
  const std::vector<measurement_call>& measurements() const { return state_.measurements(); }
  EFI_PHYSICAL_ADDRESS log_address(uint32_t format) const { return state_.log_address(format); }
  // The PCRs MapPcrToMrIndex was asked for, in order.
  const std::vector<uint32_t>& pcrs_mapped() const { return pcrs_mapped_; }

 private:
  bool is_self(EFI_CC_MEASUREMENT_PROTOCOL* self);
  bool is_register(uint32_t mr_index) const;

  misuse_log& misuse_;
  measurement_state state_;
  std::map<uint32_t, uint32_t> mr_index_of_pcr_;
  std::vector<uint32_t> pcrs_mapped_;
  EFI_CC_MEASUREMENT_PROTOCOL interface_{};
};

}  // namespace sim

#endif
