// The decompression driver, called once by fixup_and_unpack.
#pragma once
#include <stdint.h>

// In the zero-initialised area: recorded by the driver, read by nothing.
extern uintptr_t output_base;
extern uint32_t machine_number;

extern "C" {

// Unpacks the payload to output, with the heap in [heap_from, heap_to).
// Returns 0 once the whole kernel is unpacked; every failure halts.
int run_decompression(uint8_t* output, uintptr_t heap_from, uintptr_t heap_to, uint32_t machine);
}
