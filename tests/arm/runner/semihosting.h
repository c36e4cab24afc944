// The semihosting calls the ARM test programs use: QEMU (-semihosting)
// carries them out on the host.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Writes a NUL-terminated text to QEMU's semihosting console.
void semihosting_write0(const char* text);

// Copies the command line (QEMU's -semihosting-config arg=... values, joined
// by spaces) into buffer, NUL-terminated; an empty text when there is none.
void semihosting_command_line(char* buffer, size_t size);

// Ends QEMU with the given exit status.
[[noreturn]] void semihosting_exit(uint32_t status);
