// The ARM run-time ABI's integer division routines. Only the EFI stub
// divides; a zero divisor halts through report_divide_by_zero.
#include "divide.h"

#include "decompress/halt.h"

#define DIVIDE_SECTION __attribute__((section(".text.divide")))

namespace {

uint32_t magnitude(int32_t v) {
  return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

// Quotient in the low word (r0), remainder in the high word (r1).
uint64_t pack(uint32_t quotient, uint32_t remainder) {
  return quotient | static_cast<uint64_t>(remainder) << 32;
}

DIVIDE_SECTION uint64_t signed_divmod(int32_t n, int32_t d) {
  if (d == 0) report_divide_by_zero();
  uint32_t r;
  uint32_t q = divide_unsigned(magnitude(n), magnitude(d), &r);
  if ((n < 0) != (d < 0)) q = 0u - q;
  if (n < 0) r = 0u - r;
  return pack(q, r);
}

}  // namespace

extern "C" {

DIVIDE_SECTION uint64_t __aeabi_uidivmod(uint32_t n, uint32_t d) {
  if (d == 0) report_divide_by_zero();
  uint32_t r;
  uint32_t q = divide_unsigned(n, d, &r);
  return pack(q, r);
}

DIVIDE_SECTION uint32_t __aeabi_uidiv(uint32_t n, uint32_t d) {
  return static_cast<uint32_t>(__aeabi_uidivmod(n, d));
}

DIVIDE_SECTION uint64_t __aeabi_idivmod(int32_t n, int32_t d) { return signed_divmod(n, d); }

DIVIDE_SECTION int32_t __aeabi_idiv(int32_t n, int32_t d) {
  return static_cast<int32_t>(signed_divmod(n, d));
}

// Called by __aeabi_uldivmod (uldivmod.S), which returns the remainder in r2:r3.
DIVIDE_SECTION uint64_t uldivmod_with_remainder(uint64_t n, uint64_t d, uint64_t* remainder) {
  if (d == 0) report_divide_by_zero();
  return divide_unsigned(n, d, remainder);
}

}  // extern "C"
