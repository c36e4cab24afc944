// Whether the platform enforces UEFI Secure Boot, from its variables.
#ifndef QUARN_EFI_SECURE_BOOT_H
#define QUARN_EFI_SECURE_BOOT_H

#include <stdint.h>

enum secure_boot_state : uint32_t {
  // Reading "SecureBoot" failed other than by its absence. Treat it as
  // enabled.
  secure_boot_undetermined = 1,
  secure_boot_disabled = 2,
  secure_boot_enabled = 3,
};

// Reads "SecureBoot", "SetupMode" and the shim's "MokSBStateRT" through
// GetVariable (boot services still running). Disabled without "SecureBoot",
// with it 0, in setup mode, or with a volatile "MokSBStateRT" of 1; enabled
// otherwise. Writes at most one message.
secure_boot_state query_secure_boot_state();

#endif
