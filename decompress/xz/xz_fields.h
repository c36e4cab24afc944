// Reading the integer fields of an .xz stream, and the kernel's size word
// after it.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Four little-endian bytes at any alignment.
inline uint32_t read_le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// A position in a byte range of the input: data[pos, end) is still to read.
struct xz_cursor {
  const uint8_t* data;
  size_t pos;
  size_t end;
};

// A variable-length integer: seven bits a byte, least significant first, the
// top bit set on every byte but the last. At most nine bytes, and no
// superfluous trailing zero byte. False if it is cut off or badly encoded.
inline bool read_vli(xz_cursor* c, uint64_t* value) {
  const int max_bytes = 9;
  uint64_t result = 0;
  for (int i = 0; i < max_bytes; ++i) {
    if (c->pos == c->end) return false;
    const uint8_t byte = c->data[c->pos++];
    result |= uint64_t{byte & 0x7Fu} << (7 * i);
    if ((byte & 0x80) == 0) {
      if (byte == 0 && i != 0) return false;
      *value = result;
      return true;
    }
  }
  return false;
}
