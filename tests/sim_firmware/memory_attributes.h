// The memory-attribute protocol (EFI_MEMORY_ATTRIBUTE_PROTOCOL) over the
// pages that a scenario maps. Each mapped page carries a subset of
// EFI_MEMORY_RP, EFI_MEMORY_RO and EFI_MEMORY_XP, the attributes the
// protocol handles. As UEFI defines the members: base and length must be
// whole pages and the length not 0, and Set and Clear take a non-empty
// subset of those three (otherwise EFI_INVALID_PARAMETER); a range with an
// unmapped page is EFI_UNSUPPORTED and changes nothing; Get over pages whose
// attributes differ is EFI_NO_MAPPING. The machine installs the protocol on
// the handle "memory_attribute". Every call is recorded, an injected failure
// included.
#ifndef QUARN_SIM_MEMORY_ATTRIBUTES_H
#define QUARN_SIM_MEMORY_ATTRIBUTES_H

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "efi_memory_attribute.h"
#include "efi_types.h"
#include "tests/sim_firmware/services.h"

namespace sim {

// Pages from start, bytes long (both whole pages), mapped with attributes.
struct attribute_range {
  uint64_t start;
  uint64_t bytes;
  uint64_t attributes;
};

struct memory_attribute_setup {
  std::vector<attribute_range> mapped;  // a later range overrides an earlier one
};

// One call as the firmware received it.
struct memory_attribute_call {
  service which;  // memory_attribute_get, _set or _clear
  uint64_t base;
  uint64_t length;
  uint64_t attributes;  // Set and Clear: the argument; Get: the answer (0 on failure)
  EFI_STATUS result;
};

class memory_attribute_protocol {
 public:
  explicit memory_attribute_protocol(const memory_attribute_setup& setup);
  memory_attribute_protocol(const memory_attribute_protocol&) = delete;
  memory_attribute_protocol& operator=(const memory_attribute_protocol&) = delete;

  EFI_MEMORY_ATTRIBUTE_PROTOCOL* interface() { return &interface_; }

  // The members, after the machine has counted the call.
  EFI_STATUS get(uint64_t base, uint64_t length, uint64_t* attributes) const;
  EFI_STATUS set(uint64_t base, uint64_t length, uint64_t attributes);
  EFI_STATUS clear(uint64_t base, uint64_t length, uint64_t attributes);
  EFI_STATUS record(const memory_attribute_call& call);  // returns call.result

  // Inspection: the attributes of the page holding address, none when it is
  // not mapped.
  std::optional<uint64_t> attributes_at(uint64_t address) const;
  const std::vector<memory_attribute_call>& calls() const { return calls_; }

 private:
  EFI_STATUS check_range(uint64_t base, uint64_t length) const;
  EFI_STATUS change(uint64_t base, uint64_t length, uint64_t attributes, bool set);

  EFI_MEMORY_ATTRIBUTE_PROTOCOL interface_{};
  std::map<uint64_t, uint64_t> pages_;  // page number -> attributes
  std::vector<memory_attribute_call> calls_;
};

}  // namespace sim

#endif
