// The framebuffer description handed to the kernel, from the firmware's
// graphics output protocol.
#ifndef QUARN_EFI_FRAMEBUFFER_H
#define QUARN_EFI_FRAMEBUFFER_H

#include <stdint.h>

#include "efi/kernel_tables.h"
#include "efi_types.h"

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

// The framebuffer step: a framebuffer description when a graphics output
// exists and describes a usable framebuffer; null otherwise. Never stops the
// boot.
framebuffer_info* probe_framebuffer();

// The framebuffer step's way to create_framebuffer_info: a second entry point
// that is a single jump to it.
framebuffer_info* alloc_framebuffer_info();

#endif
