/*
 * Builds the kernel's framebuffer description from a graphics output protocol and publishes it as
 * a configuration table. probe_framebuffer drives the steps: it sizes the handle array, creates
 * and installs a zeroed record, then has setup_framebuffer choose an output, switch its mode if
 * needed and fill the record. The record is installed before it is filled, so a failed setup must
 * withdraw it again. The mode is described last, because switching modes can change the
 * resolution, layout and base address.
 */
#include "efi/graphics/framebuffer.h"

#include <string.h>

#include "efi/entry/system_table.h"
#include "efi/graphics/graphics_mode.h"
#include "efi/graphics/pixel_layout.h"
#include "efi/text/messages.h"
#include "efi_graphics_output.h"
#include "efi_guids.h"
#include "efi_memory.h"

namespace {

// Mode and Info belong to the firmware and may be null. Later steps read them through the chosen
// interface without testing again, so an interface that fails here must not be chosen.
bool current_mode_usable(const EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = gop->Mode;
  return mode != nullptr && mode->Info != nullptr && pixel_format_usable(mode->Info->PixelFormat);
}

// The interface on the console-output device when one has a usable current
// mode, otherwise the first usable one in handle order; null when none is.
EFI_GRAPHICS_OUTPUT_PROTOCOL* choose_graphics_output(const EFI_HANDLE* handles, uint32_t count,
                                                     const EFI_GUID* protocol) {
  EFI_BOOT_SERVICES* services = boot_services();
  EFI_GRAPHICS_OUTPUT_PROTOCOL* choice = nullptr;
  for (uint32_t i = 0; i < count; i++) {
    void* interface = nullptr;
    if (services->HandleProtocol(handles[i], protocol, &interface) != EFI_SUCCESS) continue;
    auto* gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(interface);
    if (!current_mode_usable(gop)) continue;
    // Only the presence of the console-output GUID on the handle counts; the interface returned in
    // marker is not used.
    void* marker = nullptr;
    if (services->HandleProtocol(handles[i], &EFI_CONSOLE_OUT_DEVICE_GUID, &marker) ==
        EFI_SUCCESS) {
      return gop;
    }
    // The first usable interface is just remembered, since a later handle may still turn out to be
    // the console's.
    if (choice == nullptr) choice = gop;
  }
  return choice;
}

// Green and the reserved byte sit at bits 8 and 24 in both 32-bit layouts, so the caller passes
// only the positions of red and blue. A scan line of 1024 pixels gives 4096 bytes.
void set_fixed_layout(framebuffer_info* record, uint8_t red_position, uint8_t blue_position,
                      uint32_t pixels_per_scan_line) {
  record->red_size = 8;
  record->red_position = red_position;
  record->green_size = 8;
  record->green_position = 8;
  record->blue_size = 8;
  record->blue_position = blue_position;
  record->reserved_size = 8;
  record->reserved_position = 24;
  record->depth = 32;
  record->scanline_bytes = static_cast<uint16_t>(pixels_per_scan_line * 4);
}

void set_bit_mask_layout(framebuffer_info* record,
                         const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info) {
  const EFI_PIXEL_BITMASK& masks = info->PixelInformation;
  // The fields are single bytes, so their addresses are aligned in the packed record.
  mask_to_field(masks.RedMask, &record->red_position, &record->red_size);
  mask_to_field(masks.GreenMask, &record->green_position, &record->green_size);
  mask_to_field(masks.BlueMask, &record->blue_position, &record->blue_size);
  mask_to_field(masks.ReservedMask, &record->reserved_position, &record->reserved_size);
  // Reserved bits count towards the depth. Masks of 5, 6, 5 and 0 bits give a depth of 16, and 800
  // pixels per scan line then take 800 * 16 / 8 = 1600 bytes.
  const uint32_t depth =
      uint32_t{record->red_size} + record->green_size + record->blue_size + record->reserved_size;
  record->depth = static_cast<uint16_t>(depth);
  record->scanline_bytes = static_cast<uint16_t>((info->PixelsPerScanLine * depth) >> 3);
}

// Fills the installed record from the mode the interface names as current.
void describe_mode(framebuffer_info* record, const EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = gop->Mode;
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = mode->Info;

  record->video_type = framebuffer_video_type_efi;
  record->width = static_cast<uint16_t>(info->HorizontalResolution);
  record->height = static_cast<uint16_t>(info->VerticalResolution);
  record->base_low = static_cast<uint32_t>(mode->FrameBufferBase);
  record->base_high = static_cast<uint32_t>(mode->FrameBufferBase >> 32);
  // The 64-bit base is split in two halves, and the flag says that the upper one matters: base
  // 0x400000000 gives base_low 0 and base_high 4.
  if (record->base_high != 0) record->capability_flags |= framebuffer_base_64bit;
  record->page_count = 1;

  // The format names list colours from the lowest byte up, so red is at bit 0 and blue at bit 16
  // here, and the other way round in the next branch.
  if (info->PixelFormat == PixelRedGreenBlueReserved8BitPerColor) {
    set_fixed_layout(record, 0, 16, info->PixelsPerScanLine);
  } else if (info->PixelFormat == PixelBlueGreenRedReserved8BitPerColor) {
    set_fixed_layout(record, 16, 0, info->PixelsPerScanLine);
  } else if (info->PixelFormat == PixelBitMask) {
    set_bit_mask_layout(record, info);
  }
  // Needs scanline_bytes from the branches above. Widening it first makes the product unsigned
  // 32-bit: 4096 bytes by 768 lines is 3145728.
  record->total_bytes = uint32_t{record->scanline_bytes} * record->height;
  record->capability_flags |= framebuffer_filled;
}

}  // namespace

framebuffer_info* create_framebuffer_info() {
  EFI_BOOT_SERVICES* services = boot_services();
  void* block = nullptr;
  if (services->AllocatePool(EfiACPIReclaimMemory, sizeof(framebuffer_info), &block) !=
      EFI_SUCCESS) {
    return nullptr;
  }
  // Pool memory arrives with undefined contents. describe_mode only ORs bits into
  // capability_flags, so it relies on this zeroing.
  memset(block, 0, sizeof(framebuffer_info));
  if (services->InstallConfigurationTable(&framebuffer_info_table_guid, block) != EFI_SUCCESS) {
    services->FreePool(block);
    return nullptr;
  }
  return static_cast<framebuffer_info*>(block);
}

EFI_STATUS setup_framebuffer(framebuffer_info* record, const EFI_GUID* protocol,
                             uint32_t buffer_bytes) {
  EFI_BOOT_SERVICES* services = boot_services();
  void* block = nullptr;
  EFI_STATUS status = services->AllocatePool(EfiLoaderData, buffer_bytes, &block);
  if (status != EFI_SUCCESS) return status;
  auto* handles = static_cast<EFI_HANDLE*>(block);

  // LocateHandle writes its result into the size it is given, so it gets a copy and buffer_bytes
  // stays as the bound.
  UINTN located_bytes = buffer_bytes;
  status = services->LocateHandle(ByProtocol, protocol, nullptr, &located_bytes, handles);
  if (status != EFI_SUCCESS) {
    services->FreePool(handles);
    return status;
  }

  // Only the entries the firmware wrote: fewer handles may carry the
  // protocol now than at the probe.
  const UINTN filled_bytes = located_bytes < buffer_bytes ? located_bytes : buffer_bytes;
  const uint32_t count = static_cast<uint32_t>(filled_bytes / sizeof(EFI_HANDLE));
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = choose_graphics_output(handles, count, protocol);
  if (gop == nullptr) {
    services->FreePool(handles);
    return EFI_NOT_FOUND;
  }

  const uint32_t chosen = choose_graphics_mode(gop);
  // SetMode is skipped when the mode is already current, which also avoids clearing the screen. A
  // refusal is not fatal: describe_mode reads whatever mode the interface then reports.
  if (chosen != gop->Mode->Mode && gop->SetMode(gop, chosen) != EFI_SUCCESS) {
    log_message(LOG_ERROR "ERROR: Failed to set requested mode\n");
  }
  describe_mode(record, gop);
  services->FreePool(handles);
  return EFI_SUCCESS;
}

void release_framebuffer_info(framebuffer_info* record) {
  if (record == nullptr) return;
  EFI_BOOT_SERVICES* services = boot_services();
  // A record the firmware still publishes stays allocated: freeing it would
  // leave the table pointing at memory that others reuse.
  if (services->InstallConfigurationTable(&framebuffer_info_table_guid, nullptr) != EFI_SUCCESS) {
    return;
  }
  services->FreePool(record);
}

framebuffer_info* alloc_framebuffer_info() { return create_framebuffer_info(); }

framebuffer_info* probe_framebuffer() {
  UINTN size = 0;
  // With size 0 and no buffer, EFI_BUFFER_TOO_SMALL is the answer that means at least one handle
  // exists, and size then holds the bytes needed.
  if (boot_services()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size,
                                    nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  framebuffer_info* record = alloc_framebuffer_info();
  if (record == nullptr) return nullptr;
  if (setup_framebuffer(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, static_cast<uint32_t>(size)) !=
      EFI_SUCCESS) {
    release_framebuffer_info(record);
    return nullptr;
  }
  return record;
}
