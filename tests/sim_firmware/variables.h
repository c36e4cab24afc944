// UEFI variables with their attributes. After ExitBootServices only variables
// with runtime access remain visible.
#ifndef QUARN_SIM_VARIABLES_H
#define QUARN_SIM_VARIABLES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "efi_types.h"

namespace sim {

struct variable {
  std::u16string name;
  EFI_GUID guid;
  uint32_t attributes;
  std::vector<uint8_t> data;
  bool write_protected = false;  // SetVariable answers EFI_WRITE_PROTECTED
};

class variable_store {
 public:
  // Replaces an entry of the same name and GUID as a whole, its write protection included.
  void add(variable v);  // set-up

  EFI_STATUS get(const CHAR16* name, const EFI_GUID* guid, uint32_t* attributes, UINTN* data_size,
                 void* data, bool at_runtime) const;
  EFI_STATUS set(const CHAR16* name, const EFI_GUID* guid, uint32_t attributes, UINTN data_size,
                 const void* data, bool at_runtime);

  // Returns a copy, so later writes do not show in it. Unlike get, it also finds variables without
  // runtime access.
  std::optional<variable> find(const std::u16string& name, const EFI_GUID& guid) const;
  // Refers to the live vector: add and set may invalidate iterators and element references taken
  // from it.
  const std::vector<variable>& all() const { return variables_; }

 private:
  std::vector<variable>::iterator locate(const std::u16string& name, const EFI_GUID& guid);

  std::vector<variable> variables_;
};

}  // namespace sim

#endif
