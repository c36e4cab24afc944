/*
 * Every request goes to the host through one trap, which takes an operation number and a pointer,
 * either to the text itself or to a two-word block on the caller's stack.
 */
#include "semihosting.h"

namespace {

enum operation : uint32_t {
  sys_write0 = 0x04,
  sys_get_cmdline = 0x15,
  sys_exit_extended = 0x20,
};
constexpr uint32_t adp_stopped_application_exit = 0x20026;

// Operation in r0, parameter in r1, result in r0: the ARM-state trap.
uint32_t semihosting_call(uint32_t op, const void* parameter) {
  register uint32_t r0 __asm__("r0") = op;
  register const void* r1 __asm__("r1") = parameter;
  // The memory clobber makes the compiler store the block before the trap and reread the buffer
  // after it, as the operands show only a pointer.
  __asm__ volatile("svc #0x123456" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

}  // namespace

void semihosting_write0(const char* text) { semihosting_call(sys_write0, text); }

void semihosting_command_line(char* buffer, size_t size) {
  uint32_t block[2] = {reinterpret_cast<uint32_t>(buffer), static_cast<uint32_t>(size)};
  if (size == 0) return;
  if (semihosting_call(sys_get_cmdline, block) != 0) buffer[0] = 0;
}

void semihosting_exit(uint32_t status) {
  const uint32_t block[2] = {adp_stopped_application_exit, status};
  semihosting_call(sys_exit_extended, block);
  // Keeps the noreturn promise should the trap come back.
  for (;;) {
  }
}
