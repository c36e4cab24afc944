// The sizes that the image under test records for the kernel it carries
// (efi/memory/kernel_placement.h). A scenario sets them; the host build of the stub
// reads them from the current machine (payload_sizes.cpp).
#ifndef QUARN_SIM_PAYLOAD_SIZES_H
#define QUARN_SIM_PAYLOAD_SIZES_H

#include <cstdint>

namespace sim {

struct payload_sizes {
  uint32_t unpacked_bytes = 15304120;  // payload_size_word
  uint32_t zero_fill_bytes = 375000;   // kernel_zero_fill_bytes of boot_size_table
};

}  // namespace sim

#endif
