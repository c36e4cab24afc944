// Choosing the graphics mode that video_mode_request asks for.
#ifndef QUARN_EFI_GRAPHICS_MODE_H
#define QUARN_EFI_GRAPHICS_MODE_H

#include <stdint.h>

#include "efi_graphics_output.h"

// The mode number the request selects on this graphics output, its current
// mode when there is no request, when the request cannot be met (with an
// error message) and after the mode list ("list"), which waits up to 10
// seconds for a key. Nothing is set here.
uint32_t choose_graphics_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop);

#endif
