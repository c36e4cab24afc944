// The processor registers of cpu_registers.h, read with MRS and MRC.
#include "efi/security/cpu_registers.h"

uint32_t read_cpsr() {
  uint32_t value;
  __asm__ volatile("mrs %0, cpsr" : "=r"(value));
  return value;
}

uint32_t read_sctlr() {
  uint32_t value;
  __asm__ volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(value));
  return value;
}

uint32_t read_hsctlr() {
  uint32_t value;
  __asm__ volatile("mrc p15, 4, %0, c1, c0, 0" : "=r"(value));
  return value;
}

uint32_t read_id_mmfr0() {
  uint32_t value;
  __asm__ volatile("mrc p15, 0, %0, c0, c1, 4" : "=r"(value));
  return value;
}
