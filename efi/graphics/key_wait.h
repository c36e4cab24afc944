// Waiting for a key on the console, bounded by a timer.
#ifndef QUARN_EFI_KEY_WAIT_H
#define QUARN_EFI_KEY_WAIT_H

#include <stdint.h>

#include "efi_console.h"

// Waits until a key is pressed on ConIn or microseconds have passed.
// EFI_SUCCESS with the key read, EFI_TIMEOUT when the timer fired first,
// EFI_UNSUPPORTED without ConIn, or the status of the firmware call that
// failed. The timer event lives only within the call.
EFI_STATUS wait_key_or_timeout(uint32_t microseconds, EFI_INPUT_KEY* key);

#endif
