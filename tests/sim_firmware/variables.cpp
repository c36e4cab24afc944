/*
 * Keeps UEFI variables in a vector and answers reads and writes on them with UEFI status codes. A
 * lookup matches name and GUID together, and the runtime flag then decides whether a variable
 * without runtime access counts as present. Set-up code fills the store through add, which skips
 * the checks; set checks the request, then erases, appends, replaces or creates. When set returns
 * an error, the stored variables are unchanged.
 */
#include "tests/sim_firmware/variables.h"

#include <algorithm>
#include <cstring>

#include "efi_tables.h"

namespace sim {

namespace {

bool visible(const variable& v, bool at_runtime) {
  return !at_runtime || (v.attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0;
}

}  // namespace

void variable_store::add(variable v) {
  auto it = locate(v.name, v.guid);
  if (it != variables_.end()) {
    *it = std::move(v);
  } else {
    variables_.push_back(std::move(v));
  }
}

std::vector<variable>::iterator variable_store::locate(const std::u16string& name,
                                                       const EFI_GUID& guid) {
  return std::find_if(variables_.begin(), variables_.end(), [&](const variable& v) {
    return v.name == name && guid_equal(v.guid, guid);
  });
}

std::optional<variable> variable_store::find(const std::u16string& name,
                                             const EFI_GUID& guid) const {
  for (const variable& v : variables_) {
    if (v.name == name && guid_equal(v.guid, guid)) return v;
  }
  return std::nullopt;
}

EFI_STATUS variable_store::get(const CHAR16* name, const EFI_GUID* guid, uint32_t* attributes,
                               UINTN* data_size, void* data, bool at_runtime) const {
  if (name == nullptr || guid == nullptr || data_size == nullptr) return EFI_INVALID_PARAMETER;
  const std::optional<variable> v = find(name, *guid);
  if (!v || !visible(*v, at_runtime)) return EFI_NOT_FOUND;
  if (attributes != nullptr) *attributes = v->attributes;
  // Comes before the null check on data, so a caller may pass a null buffer with size 0 to learn
  // the size: for a 4-byte variable it gets 4 and EFI_BUFFER_TOO_SMALL, with the attributes
  // already filled in.
  if (*data_size < v->data.size()) {
    *data_size = v->data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (data == nullptr) return EFI_INVALID_PARAMETER;
  if (!v->data.empty()) memcpy(data, v->data.data(), v->data.size());
  *data_size = v->data.size();
  return EFI_SUCCESS;
}

EFI_STATUS variable_store::set(const CHAR16* name, const EFI_GUID* guid, uint32_t attributes,
                               UINTN data_size, const void* data, bool at_runtime) {
  if (name == nullptr || name[0] == 0 || guid == nullptr) return EFI_INVALID_PARAMETER;
  auto it = locate(name, *guid);
  const bool append = (attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  // Zero attributes erase whatever the size; an append of zero bytes is no erase and leaves the
  // data as it is.
  const bool erase = attributes == 0 || (data_size == 0 && !append);
  if (it != variables_.end() && !visible(*it, at_runtime)) it = variables_.end();

  if (erase) {
    if (it == variables_.end()) return EFI_NOT_FOUND;
    if (it->write_protected) return EFI_WRITE_PROTECTED;
    variables_.erase(it);
    return EFI_SUCCESS;
  }

  // The append bit describes this one write, so it is neither stored nor compared with the stored
  // attributes below.
  const uint32_t kept = attributes & ~EFI_VARIABLE_APPEND_WRITE;
  if ((kept & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (kept & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (at_runtime && (kept & EFI_VARIABLE_RUNTIME_ACCESS) == 0) return EFI_INVALID_PARAMETER;
  if ((kept & (EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
               EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS)) != 0) {
    return EFI_UNSUPPORTED;
  }
  if (data == nullptr && data_size != 0) return EFI_INVALID_PARAMETER;
  const auto* bytes = static_cast<const uint8_t*>(data);

  if (it == variables_.end()) {
    variables_.push_back({name, *guid, kept, {bytes, bytes + data_size}});
    return EFI_SUCCESS;
  }
  if (it->write_protected) return EFI_WRITE_PROTECTED;
  if (it->attributes != kept) return EFI_INVALID_PARAMETER;
  // With "ab" stored, writing "c" leaves "c", or "abc" when appending.
  if (!append) it->data.clear();
  it->data.insert(it->data.end(), bytes, bytes + data_size);
  return EFI_SUCCESS;
}

}  // namespace sim
