#include "efi/security/secure_boot.h"

#include "efi/entry/system_table.h"
#include "efi/text/messages.h"
#include "efi_guids.h"

namespace {

// Reads a one-byte variable. A variable of any other length counts as a
// failed read: longer ones fail with EFI_BUFFER_TOO_SMALL, an empty one
// with EFI_BAD_BUFFER_SIZE, and then *value is not written.
EFI_STATUS read_byte_variable(const CHAR16* name, const EFI_GUID* vendor, uint32_t* attributes,
                              uint8_t* value) {
  uint8_t byte = 0;
  UINTN size = sizeof byte;
  EFI_STATUS status = runtime_services()->GetVariable(name, vendor, attributes, &size, &byte);
  if (status == EFI_SUCCESS && size != sizeof byte) status = EFI_BAD_BUFFER_SIZE;
  if (status == EFI_SUCCESS) *value = byte;
  return status;
}

// The shim boot loader sets a volatile "MokSBStateRT" of 1 when its user has
// turned its verification off. A non-volatile variable of that name is not
// the shim's (it would outlive the boot) and does not count.
bool shim_validation_disabled() {
  uint32_t attributes = 0;
  uint8_t state = 0;
  if (read_byte_variable(u"MokSBStateRT", &mok_sb_state_guid, &attributes, &state) != EFI_SUCCESS) {
    return false;
  }
  return (attributes & EFI_VARIABLE_NON_VOLATILE) == 0 && state == 1;
}

}  // namespace

secure_boot_state query_secure_boot_state() {
  uint8_t secure_boot = 0;
  const EFI_STATUS status =
      read_byte_variable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, nullptr, &secure_boot);
  if (status == EFI_NOT_FOUND) return secure_boot_disabled;
  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "ERROR: Could not determine UEFI Secure Boot status.\n");
    return secure_boot_undetermined;
  }

  // A failed read leaves setup_mode 0: not in setup mode.
  uint8_t setup_mode = 0;
  read_byte_variable(u"SetupMode", &EFI_GLOBAL_VARIABLE, nullptr, &setup_mode);

  if (secure_boot == 0) return secure_boot_disabled;
  if (setup_mode == 1) return secure_boot_disabled;
  if (shim_validation_disabled()) return secure_boot_disabled;

  log_message(LOG_INFO "UEFI Secure Boot is enabled.\n");
  return secure_boot_enabled;
}
