// The image's integer division routines of the ARM run-time ABI, reached
// through the compiler's own '/' and '%', so that the routines' register
// conventions are what is tested: quotient and remainder in r0 and r1
// (__aeabi_uidivmod, __aeabi_idivmod), in r0:r1 and r2:r3 (__aeabi_uldivmod).
#include <stdint.h>

#include "runner/runner.h"

extern "C" [[noreturn]] void report_divide_by_zero() {
  print("FAIL: report_divide_by_zero called for a non-zero divisor\n");
  for (;;) {
  }
}

namespace {

template <typename T>
struct division {
  T dividend, divisor, quotient, remainder;
};

const division<uint32_t> unsigned_32[] = {
    {0x00000000, 0x00000001, 0x00000000, 0x00000000},
    {0x00000001, 0x00000001, 0x00000001, 0x00000000},
    {0x00000007, 0x00000002, 0x00000003, 0x00000001},
    {0x00000064, 0x00000007, 0x0000000e, 0x00000002},
    {0xffffffff, 0x00000001, 0xffffffff, 0x00000000},
    {0xffffffff, 0xffffffff, 0x00000001, 0x00000000},
    {0xfffffffe, 0xffffffff, 0x00000000, 0xfffffffe},
    {0xffffffff, 0x00010000, 0x0000ffff, 0x0000ffff},
    {0x80000000, 0x00000003, 0x2aaaaaaa, 0x00000002},
    {0x80000000, 0x80000001, 0x00000000, 0x80000000},
    {0x00003039, 0xffffffff, 0x00000000, 0x00003039},
    {0xdeadbeef, 0x00001234, 0x000c3ba5, 0x0000076b},
};

// Quotients round toward zero; the remainder takes the dividend's sign.
const division<int32_t> signed_32[] = {
    {0, 1, 0, 0},
    {7, 2, 3, 1},
    {-7, 2, -3, -1},
    {7, -2, -3, 1},
    {-7, -2, 3, -1},
    {INT32_MIN, 1, INT32_MIN, 0},
    {INT32_MIN, 2, -1073741824, 0},
    {INT32_MIN, INT32_MIN, 1, 0},
    {INT32_MIN, 3, -715827882, -2},
    {INT32_MIN, -3, 715827882, -2},
    {-2147483647, -1, INT32_MAX, 0},
    {INT32_MAX, INT32_MIN, 0, INT32_MAX},
    {5, INT32_MIN, 0, 5},
    {INT32_MAX, -1, -2147483647, 0},
    {-1, INT32_MAX, 0, -1},
};

const division<uint64_t> unsigned_64[] = {
    {0x0000000000000000ull, 0x0000000000000001ull, 0x0000000000000000ull, 0x0000000000000000ull},
    {0x0000000000000001ull, 0x0000000000000001ull, 0x0000000000000001ull, 0x0000000000000000ull},
    {0xffffffffffffffffull, 0x0000000000000001ull, 0xffffffffffffffffull, 0x0000000000000000ull},
    {0xffffffffffffffffull, 0xffffffffffffffffull, 0x0000000000000001ull, 0x0000000000000000ull},
    {0xffffffffffffffffull, 0x0000000000000003ull, 0x5555555555555555ull, 0x0000000000000000ull},
    {0x8000000000000000ull, 0x0000000000000003ull, 0x2aaaaaaaaaaaaaaaull, 0x0000000000000002ull},
    {0x0000000100000000ull, 0x0000000000000001ull, 0x0000000100000000ull, 0x0000000000000000ull},
    {0x0000000100000000ull, 0x0000000100000000ull, 0x0000000000000001ull, 0x0000000000000000ull},
    {0xffffffffffffffffull, 0x0000000100000000ull, 0x00000000ffffffffull, 0x00000000ffffffffull},
    {0x8000000000000005ull, 0x8000000000000000ull, 0x0000000000000001ull, 0x0000000000000005ull},
    {0xab54a98ceb1f0ad2ull, 0x000000003ade68b1ull, 0x00000002e90edc8full, 0x00000000143c73f3ull},
    {0xab54a98ceb1f0ad2ull, 0x0000000123456789ull, 0x0000000096956905ull, 0x000000003a8fd425ull},
    {0x00000000ffffffffull, 0x0000000100000000ull, 0x0000000000000000ull, 0x00000000ffffffffull},
    {0x8000000000000000ull, 0x8000000000000001ull, 0x0000000000000000ull, 0x8000000000000000ull},
    {0x0123456789abcdefull, 0x00000000fedcba98ull, 0x0000000001249249ull, 0x0000000024efe897ull},
};

// Kept out of line, so that each operator becomes a call with values the
// compiler cannot know: '/' alone, '%' alone, and both from one call.
template <typename T>
[[gnu::noinline]] T quotient_of(T n, T d) {
  return n / d;
}

template <typename T>
[[gnu::noinline]] T remainder_of(T n, T d) {
  return n % d;
}

template <typename T>
struct both {
  T quotient, remainder;
};

template <typename T>
[[gnu::noinline]] both<T> quotient_and_remainder(T n, T d) {
  return {n / d, n % d};
}

// Names for the failure messages: the type, the operators.
struct labels {
  const char *quotient, *remainder, *quotient_with_remainder, *remainder_with_quotient;
};

template <typename T, unsigned N>
void check_divisions(const labels& names, const division<T> (&cases)[N]) {
  for (unsigned i = 0; i < N; ++i) {
    const division<T>& c = cases[i];
    const uint64_t quotient = static_cast<uint64_t>(c.quotient);
    const uint64_t remainder = static_cast<uint64_t>(c.remainder);
    check_equal(names.quotient, i, static_cast<uint64_t>(quotient_of(c.dividend, c.divisor)),
                quotient);
    check_equal(names.remainder, i, static_cast<uint64_t>(remainder_of(c.dividend, c.divisor)),
                remainder);
    const both<T> qr = quotient_and_remainder(c.dividend, c.divisor);
    check_equal(names.quotient_with_remainder, i, static_cast<uint64_t>(qr.quotient), quotient);
    check_equal(names.remainder_with_quotient, i, static_cast<uint64_t>(qr.remainder), remainder);
  }
}

}  // namespace

// INT32_MIN / -1 overflows in C++, so the routine is called directly for
// it: the ABI's answer is INT32_MIN, remainder 0.
extern "C" int32_t __aeabi_idiv(int32_t, int32_t);

int test_main(const char*) {
  check_divisions({"uint32_t /", "uint32_t %", "uint32_t / with %", "uint32_t % with /"},
                  unsigned_32);
  check_divisions({"int32_t /", "int32_t %", "int32_t / with %", "int32_t % with /"}, signed_32);
  check_divisions({"uint64_t /", "uint64_t %", "uint64_t / with %", "uint64_t % with /"},
                  unsigned_64);
  check_equal("__aeabi_idiv(INT32_MIN, -1)", 0, static_cast<uint32_t>(__aeabi_idiv(INT32_MIN, -1)),
              0x80000000u);
  print(any_check_failed() ? "divide_test: FAILED\n" : "divide_test: passed\n");
  return any_check_failed() ? 1 : 0;
}
