// CRC-32 of the XZ format (the reflected polynomial 0xEDB88320, as in zlib),
// one byte per step through a 256-entry table.
//
// Long inputs are split into four parts whose CRCs are computed side by side
// and then combined: CRC(a b) = CRC(a) * x^(8 |b|) + CRC(b), with polynomial
// arithmetic modulo the CRC polynomial.
#include "xz.h"
#include "xz_crc32_parts.h"

uint32_t crc32_table[256];

namespace {

constexpr uint32_t polynomial = 0xEDB88320;

uint32_t crc32_serial(const uint8_t* buf, size_t size, uint32_t crc) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = crc32_update(crc, buf[i]);
  return ~crc;
}

// a * b modulo the polynomial; bit 31 holds x^0, as the CRC's bits are reflected.
uint32_t multiply_mod(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
    if ((a & bit) != 0) product ^= b;
    b = (b >> 1) ^ (polynomial & (0 - (b & 1)));
  }
  return product;
}

// x^(8 * size) modulo the polynomial, by squaring.
uint32_t byte_shift(size_t size) {
  uint32_t result = 1u << 31;  // x^0
  uint32_t power = 1u << 23;   // x^8
  for (; size != 0; size >>= 1) {
    if ((size & 1) != 0) result = multiply_mod(result, power);
    power = multiply_mod(power, power);
  }
  return result;
}

// The CRC of a followed by b, from the CRC of each.
uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, size_t size_b) {
  return multiply_mod(crc_a, byte_shift(size_b)) ^ crc_b;
}

uint32_t crc32_in_parts(const uint8_t* buf, size_t size, uint32_t crc) {
  const size_t part = size >> 2;
  const uint8_t* p1 = buf + part;
  const uint8_t* p2 = p1 + part;
  const uint8_t* p3 = p2 + part;
  uint32_t c0 = ~crc;
  uint32_t c1 = ~0u;
  uint32_t c2 = ~0u;
  uint32_t c3 = ~0u;
  for (size_t i = 0; i < part; ++i) {
    c0 = crc32_update(c0, buf[i]);
    c1 = crc32_update(c1, p1[i]);
    c2 = crc32_update(c2, p2[i]);
    c3 = crc32_update(c3, p3[i]);
  }
  const size_t last = size - 3 * part;  // the last part takes the remainder too
  const uint32_t crcs[4] = {~c0, ~c1, ~c2, crc32_serial(p3 + part, last - part, ~c3)};
  return crc32_combine_parts(crcs, part, last);
}

}  // namespace

uint32_t crc32_combine_parts(const uint32_t crcs[4], size_t part, size_t last) {
  uint32_t crc = crc32_combine(crcs[0], crcs[1], part);
  crc = crc32_combine(crc, crcs[2], part);
  return crc32_combine(crc, crcs[3], last);
}

void xz_crc32_init() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ (polynomial & (0 - (r & 1)));
    crc32_table[i] = r;
  }
}

// crc is the result for the preceding bytes, 0 for none.
uint32_t xz_crc32(const uint8_t* buf, size_t size, uint32_t crc) {
  return size < crc32_parts_min_size ? crc32_serial(buf, size, crc)
                                     : crc32_in_parts(buf, size, crc);
}
