// The kernel sizes of efi/memory/kernel_placement.h for the host build: the
// current machine's.
#include "efi/memory/kernel_placement.h"
#include "tests/sim_firmware/machine.h"

uint32_t read_payload_size_word() { return sim::machine::current().payload().unpacked_bytes; }
uint32_t read_kernel_zero_fill_bytes() { return sim::machine::current().payload().zero_fill_bytes; }
