// Loading the files that an option of the command line names ("initrd=",
// "dtb=") into one page buffer, back to back in the order they are named.
#ifndef QUARN_EFI_OPTION_FILES_H
#define QUARN_EFI_OPTION_FILES_H

#include "efi_loaded_image.h"
#include "efi_types.h"

// Scans the image's raw load options for every occurrence of the option
// (option_bytes bytes of UTF-16, without a terminator), opens each named file
// and loads them all, back to back, into EfiLoaderData pages at or below the
// hard limit (first tried below the soft limit when that is lower).
//   EFI_SUCCESS: at least one byte was loaded; *address and *size hold the
//     buffer and the total, and the caller frees it with
//     free_pages_sized(*size, *address) or hands it on.
//   EFI_NOT_READY: nothing was loaded (no occurrence, or only empty files);
//     *address and *size are 0.
//   EFI_INVALID_PARAMETER: a null output.
//   Any other status: a failure, reported; nothing is left allocated and the
//     outputs are untouched.
EFI_STATUS load_option_files(EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* option,
                             uint32_t option_bytes, uint32_t soft_limit, uint32_t hard_limit,
                             uint32_t* address, uint32_t* size);

// Receives copies of the load options and their size in bytes before they
// are scanned, and may replace them. Does nothing in this system.
void load_options_hook(void** options, uint32_t* size);

#endif
