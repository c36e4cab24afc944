// Text output to the firmware console (ConOut of the system table).
#ifndef QUARN_EFI_CONSOLE_H
#define QUARN_EFI_CONSOLE_H

#include "efi_types.h"

// Writes NUL-terminated UTF-8 text, with a carriage return before every line
// feed. Malformed UTF-8 never stops the output: each byte of a sequence that
// is refused is written as the UTF-16 unit of the same value. Console errors
// are ignored.
void console_write_text(const char* text);

// Hands a NUL-terminated UTF-16 string to OutputString.
EFI_STATUS console_write_utf16(const CHAR16* text);

#endif
