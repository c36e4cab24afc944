// The processor registers of cpu_registers.h, read with MRS and, through the
// CP15 names of boot/cp15.h, MRC.
#include "efi/security/cpu_registers.h"

#include "boot/cp15.h"

uint32_t read_cpsr() {
  uint32_t value;
  __asm__ volatile("mrs %0, cpsr" : "=r"(value));
  return value;
}

uint32_t read_sctlr() { return cp15_read(SCTLR); }

uint32_t read_hsctlr() { return cp15_read(HSCTLR); }

uint32_t read_id_mmfr0() { return cp15_read(ID_MMFR0); }
