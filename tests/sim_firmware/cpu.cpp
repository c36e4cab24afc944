// The processor registers of the host build (efi/security/cpu_registers.h): the
// current machine's simulated processor.
#include "efi/security/cpu_registers.h"
#include "tests/sim_firmware/machine.h"

uint32_t read_cpsr() { return sim::machine::current().cpu().cpsr; }
uint32_t read_sctlr() { return sim::machine::current().cpu().sctlr; }
uint32_t read_hsctlr() { return sim::machine::current().cpu().hsctlr; }
uint32_t read_id_mmfr0() { return sim::machine::current().cpu().id_mmfr0; }
