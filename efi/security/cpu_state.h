// The processor check of the UEFI path and the CPU-state record for the
// kernel.
#ifndef QUARN_EFI_CPU_STATE_H
#define QUARN_EFI_CPU_STATE_H

#include "efi_types.h"

// Published under cpu_state_table_guid: the processor status and the system
// control register (HSCTLR in HYP mode, otherwise SCTLR) at the start of the
// boot sequence and just before the hand-off. EfiLoaderData pool, 16 bytes;
// the exit pair is written only at the exit.
struct cpu_state_record {
  uint32_t entry_cpsr;
  uint32_t entry_sctlr;
  uint32_t exit_cpsr;
  uint32_t exit_sctlr;
};
static_assert(sizeof(cpu_state_record) == 16);

// Reports the entry mode and MMU state, allocates and installs the record
// with the entry pair, and accepts only a processor with long-descriptor
// translation (ID_MMFR0 VMSA support 5 to 7). On failure, EFI_UNSUPPORTED or
// the failing service's status, with no record left allocated or installed.
EFI_STATUS check_cpu_and_record_state();

// Writes the exit pair into the record of a successful check. Makes no
// firmware call, so it may run after ExitBootServices.
void record_cpu_state_at_exit();

#endif
