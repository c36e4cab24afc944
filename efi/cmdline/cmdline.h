// The kernel command line from the load options of the stub's loaded image.
#ifndef QUARN_EFI_CMDLINE_H
#define QUARN_EFI_CMDLINE_H

#include <stdint.h>

#include "efi_loaded_image.h"

// Measures the raw load options (when there are any) and converts their
// first line, UTF-16 ending at a 0 unit, a line feed or after
// LoadOptionsSize / 2 units, to NUL-terminated UTF-8 of at most 1023 bytes
// in an EfiLoaderData pool block of *size bytes, which the caller owns. A
// longer line is cut before its last blank outside double quotes (with an
// error message). Returns null, with *size unwritten and no message, when the
// block cannot be allocated.
char* load_options_to_cmdline(const EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t* size);

#endif
