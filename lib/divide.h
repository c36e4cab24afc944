// Integer division for the ARM run-time ABI: ARMv4 has no divide
// instruction, so the compiler calls these for '/' and '%'.
#pragma once
#include <stdint.h>

// Shift-and-subtract division, one quotient bit per step. The divisor must
// not be 0 (the ABI entry points check).
template <typename T>
T divide_unsigned(T dividend, T divisor, T* remainder) {
  T quotient = 0;
  T rest = 0;
  for (int bit = sizeof(T) * 8 - 1; bit >= 0; --bit) {
    const bool carry = (rest >> (sizeof(T) * 8 - 1)) != 0;
    rest = static_cast<T>(rest << 1) | ((dividend >> bit) & 1);
    if (carry || rest >= divisor) {
      rest -= divisor;
      quotient |= T{1} << bit;
    }
  }
  *remainder = rest;
  return quotient;
}
