// The framebuffer description handed to the kernel, from the firmware's
// graphics output protocol.
#ifndef QUARN_EFI_FRAMEBUFFER_H
#define QUARN_EFI_FRAMEBUFFER_H

#include <stdint.h>

#include "efi_types.h"

// Published under framebuffer_info_table_guid, EfiACPIReclaimMemory pool;
// 64 bytes, packed, little-endian. Bytes no field names stay 0.
struct __attribute__((packed)) framebuffer_info {
  uint8_t unused_0[15];
  uint8_t video_type;  // 0x70: a linear framebuffer from UEFI
  uint16_t unused_16;
  uint16_t width;
  uint16_t height;
  uint16_t depth;         // bits per pixel
  uint32_t base_low;      // FrameBufferBase, low 32 bits
  uint32_t total_bytes;   // scanline_bytes * height
  uint8_t unused_32[4];
  uint16_t scanline_bytes;
  uint8_t red_size;
  uint8_t red_position;
  uint8_t green_size;
  uint8_t green_position;
  uint8_t blue_size;
  uint8_t blue_position;
  uint8_t reserved_size;
  uint8_t reserved_position;
  uint8_t unused_46[4];
  uint16_t page_count;  // 1
  uint16_t unused_52;
  uint32_t capability_flags;
  uint32_t base_high;  // FrameBufferBase, high 32 bits
  uint16_t unused_62;
};
static_assert(sizeof(framebuffer_info) == 64);
static_assert(offsetof(framebuffer_info, video_type) == 15);
static_assert(offsetof(framebuffer_info, base_low) == 24);
static_assert(offsetof(framebuffer_info, scanline_bytes) == 36);
static_assert(offsetof(framebuffer_info, reserved_position) == 45);
static_assert(offsetof(framebuffer_info, page_count) == 50);
static_assert(offsetof(framebuffer_info, capability_flags) == 54);
static_assert(offsetof(framebuffer_info, base_high) == 58);

inline constexpr uint8_t framebuffer_video_type_efi = 0x70;
inline constexpr uint32_t framebuffer_filled = 1u << 0;     // the record describes a mode
inline constexpr uint32_t framebuffer_base_64bit = 1u << 1;  // base_high is not 0

// A new all-zero record, already installed under framebuffer_info_table_guid,
// or null when it could not be allocated or installed (nothing stays then).
framebuffer_info* create_framebuffer_info();

// Chooses a graphics output among the handles carrying protocol
// (EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID; buffer_bytes is the size of their
// handle array as the caller's LocateHandle probe reported it), applies
// video_mode_request to it and describes the mode then current in record.
// EFI_SUCCESS when the record describes a framebuffer; otherwise the record
// is still all zero and the caller withdraws it.
EFI_STATUS setup_framebuffer(framebuffer_info* record, const EFI_GUID* protocol,
                             uint32_t buffer_bytes);

// Withdraws the table and frees the record; null does nothing. A record
// whose withdrawal the firmware refuses is not freed.
void release_framebuffer_info(framebuffer_info* record);

#endif
