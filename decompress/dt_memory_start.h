// Memory-start detection from the flattened device tree the boot loader
// passed. Runs before the global offset table is adjusted: stack, arguments
// and pc-relative read-only data only.
#pragma once
#include <stdint.h>

extern "C" {

// The physical start of RAM, or default_start when the tree does not say.
uint32_t dt_memory_start(uint32_t default_start, const void* tree);

}
