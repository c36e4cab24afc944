// Choosing the graphics mode that video_mode_request asks for, and the
// bounded wait for a key after the mode list.
#ifndef QUARN_EFI_GRAPHICS_MODE_H
#define QUARN_EFI_GRAPHICS_MODE_H

#include <stdint.h>

#include "efi_console.h"
#include "efi_graphics_output.h"

// The mode number the request selects on this graphics output, its current
// mode when there is no request, when the request cannot be met (with an
// error message) and after the mode list ("list"), which waits up to 10
// seconds for a key. Nothing is set here.
uint32_t choose_graphics_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop);

// Waits until a key is pressed on ConIn or microseconds have passed.
// EFI_SUCCESS with the key read, EFI_TIMEOUT when the timer fired first,
// EFI_UNSUPPORTED without ConIn, or the status of the firmware call that
// failed. The timer event lives only within the call.
EFI_STATUS wait_key_or_timeout(uint32_t microseconds, EFI_INPUT_KEY* key);

#endif
