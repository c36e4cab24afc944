// Sizes of the kernel that the image carries, as the build recorded them.
// The image reads its own bytes (kernel_sizes_arm.cpp); the host build links
// the simulated machine's values instead.
#ifndef QUARN_EFI_KERNEL_SIZES_H
#define QUARN_EFI_KERNEL_SIZES_H

#include <stdint.h>

// The kernel's uncompressed size: payload_size_word, after the XZ stream.
uint32_t read_payload_size_word();

// The kernel's zero-initialised area beyond its uncompressed image:
// kernel_zero_fill_bytes of boot_size_table.
uint32_t read_kernel_zero_fill_bytes();

#endif
