// The UEFI entry point of the image and the command line it starts from.
#ifndef QUARN_EFI_STUB_ENTRY_H
#define QUARN_EFI_STUB_ENTRY_H

#include "efi_loaded_image.h"
#include "efi_tables.h"
#include "efi_types.h"

// A command line fixed when the image is built (empty in this
// configuration). Its options are parsed only when the load options give an
// empty command line; it never reaches "bootargs".
extern const char builtin_cmdline[];

// The PE/COFF entry point. Validates the system table, gets the loaded
// image, builds and parses the command line, reserves the kernel's memory
// and runs boot_sequence. Returns only when a stopping step fails, with its
// status, after freeing the command line and the kernel's reservation.
extern "C" EFI_STATUS EFIAPI stub_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* table);

// The command line from the load options (never null, possibly empty, in
// EfiLoaderData pool that the caller owns), its options parsed, with
// builtin_cmdline's first when it is empty. On failure nothing stays
// allocated and the message is written.
EFI_STATUS prepare_cmdline(const EFI_LOADED_IMAGE_PROTOCOL* image, char** cmdline);

// Takes nothing and returns at once; nothing on the boot path calls it.
void empty_routine();

#endif
