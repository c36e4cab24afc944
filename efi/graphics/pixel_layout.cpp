/*
 * Turns colour masks into bit positions and widths by shifting each value until its outermost set
 * bit reaches the end of the word.
 */
#include "efi/graphics/pixel_layout.h"

namespace {

// The value must not be 0, or the loop would never end; pixel_depth and mask_to_field both test
// for that first.
uint8_t lowest_set_bit(uint32_t value) {
  uint8_t index = 0;
  while ((value & 1) == 0) {
    value >>= 1;
    index++;
  }
  return index;
}

uint8_t highest_set_bit(uint32_t value) {
  uint8_t index = 31;
  while ((value & 0x80000000u) == 0) {
    value <<= 1;
    index--;
  }
  return index;
}

// Bits from the lowest to the highest set bit of a non-zero value.
uint8_t bit_span(uint32_t value) {
  return static_cast<uint8_t>(highest_set_bit(value) + 1 - lowest_set_bit(value));
}

}  // namespace

uint8_t pixel_depth(uint32_t pixel_format, uint32_t red_mask, uint32_t green_mask,
                    uint32_t blue_mask, uint32_t reserved_mask) {
  if (pixel_format != PixelBitMask) return 32;
  const uint32_t all = red_mask | green_mask | blue_mask | reserved_mask;
  // Red 0xFF0000, green 0xFF00 and blue 0xFF give 24; a reserved mask of 0xFF000000 raises that to
  // 32.
  return all == 0 ? 0 : bit_span(all);
}

void mask_to_field(uint32_t mask, uint8_t* position, uint8_t* size) {
  if (mask == 0) {
    *position = 0;
    *size = 0;
    return;
  }
  *position = lowest_set_bit(mask);
  *size = bit_span(mask);
}
