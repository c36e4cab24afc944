// The kernel sizes that kernel_placement.h declares, read from the image
// itself. Both symbols come from the link layout; being hidden, they are
// reached relative to the program counter wherever the firmware loaded the
// image.
#include "efi/memory/kernel_placement.h"

#include "decompress/xz/xz_fields.h"

extern "C" const uint8_t payload_size_word[4];
extern "C" const uint32_t boot_size_table[7];

namespace {

// Word of boot_size_table holding kernel_zero_fill_bytes.
constexpr uint32_t zero_fill_word = 3;

}  // namespace

// The word follows the XZ stream directly and need not be aligned.
uint32_t read_payload_size_word() { return read_le32(payload_size_word); }

uint32_t read_kernel_zero_fill_bytes() { return boot_size_table[zero_fill_word]; }
