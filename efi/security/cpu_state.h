// The processor check of the UEFI path and the CPU-state record for the
// kernel.
#ifndef QUARN_EFI_CPU_STATE_H
#define QUARN_EFI_CPU_STATE_H

#include "efi/kernel_tables.h"
#include "efi_types.h"

// Reports the entry mode and MMU state, allocates and installs the record
// with the entry pair, and accepts only a processor with long-descriptor
// translation (ID_MMFR0 VMSA support 5 to 7). On failure, EFI_UNSUPPORTED or
// the failing service's status, with no record left allocated or installed.
EFI_STATUS check_cpu_and_record_state();

// Writes the exit pair into the record of a successful check. Makes no
// firmware call, so it may run after ExitBootServices.
void record_cpu_state_at_exit();

#endif
