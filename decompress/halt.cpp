/*
 * Both fixed-text reports end in halt_with_message, whose endless loop keeps the promise of
 * [[noreturn]] to callers that cannot continue.
 */
#include "halt.h"

#include "char_output.h"

extern "C" {

void halt_with_message(const char* message) {
  emit_text("\n\n");
  emit_text(message);
  emit_text("\n\n -- System halted");
  for (;;) {
    __asm__ volatile("");  // keeps the loop: it is the halt
  }
}

void report_divide_by_zero() { halt_with_message("Attempting division by 0!"); }

void halt_on_bounds_violation(uint32_t, uint32_t, uint32_t) {
  halt_with_message("detected buffer overflow");
}
}
