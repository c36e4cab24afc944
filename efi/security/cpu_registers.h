// Processor registers that the stub reads. The image reads the real
// registers (cpu_registers_arm.cpp); the host build links the simulated
// processor of the tests instead.
#ifndef QUARN_EFI_CPU_REGISTERS_H
#define QUARN_EFI_CPU_REGISTERS_H

#include <stdint.h>

uint32_t read_cpsr();
uint32_t read_sctlr();   // valid outside HYP mode
uint32_t read_hsctlr();  // valid in HYP mode only
uint32_t read_id_mmfr0();

#endif
