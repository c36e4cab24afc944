// Pixel layouts of graphics output modes.
#ifndef QUARN_EFI_PIXEL_LAYOUT_H
#define QUARN_EFI_PIXEL_LAYOUT_H

#include <stdint.h>

#include "efi_graphics_output.h"

// A mode describes a linear framebuffer the kernel can draw on only with one
// of the first three pixel formats; PixelBltOnly and every unknown value are
// unusable.
inline bool pixel_format_usable(uint32_t pixel_format) { return pixel_format <= PixelBitMask; }

// Bits per pixel, for comparing and listing modes: for PixelBitMask the span
// from the lowest to the highest bit set in any mask (gaps counted), 0 when
// all masks are 0; 32 for every other format.
uint8_t pixel_depth(uint32_t pixel_format, uint32_t red_mask, uint32_t green_mask,
                    uint32_t blue_mask, uint32_t reserved_mask);

// A mask as the lowest bit it covers and the span up to its highest bit
// (gaps counted: 0x0F0F gives position 0, size 12); 0 gives 0 and 0.
void mask_to_field(uint32_t mask, uint8_t* position, uint8_t* size);

#endif
