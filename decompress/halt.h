// Fatal errors of the boot wrapper: there is no way back, so each of these
// ends in an endless loop.
#pragma once
#include <stdint.h>

extern "C" {

// Emits "\n\n", the message and "\n\n -- System halted" through the
// character output step, then spins forever. Also the XZ wrapper's error_fn.
[[noreturn]] void halt_with_message(const char* message);

// Called by the integer division routines on a zero divisor.
[[noreturn]] void report_divide_by_zero();

// Called by the bounded string-length checks compiled into libfdt's
// string-list routines; the arguments are ignored.
[[noreturn]] void halt_on_bounds_violation(uint32_t reason, uint32_t available, uint32_t size);
}
