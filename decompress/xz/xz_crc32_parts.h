// Pieces of the CRC-32 for passes that compute it in several independent
// parts side by side (a byte step waits for the table load of the step
// before it; independent steps overlap in the processor) and then combine
// the parts' results.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "xz.h"

// Inputs shorter than this go byte by byte: combining costs more than it saves.
constexpr size_t crc32_parts_min_size = 1024;

// One step; the running value is kept inverted between the first and the last.
inline uint32_t crc32_update(uint32_t crc, uint8_t byte) {
  return crc32_table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// Four steps over a little-endian word: its first byte first.
inline uint32_t crc32_update_word(uint32_t crc, uint32_t word) {
  crc ^= word;
  crc = crc32_table[crc & 0xFF] ^ (crc >> 8);
  crc = crc32_table[crc & 0xFF] ^ (crc >> 8);
  crc = crc32_table[crc & 0xFF] ^ (crc >> 8);
  return crc32_table[crc & 0xFF] ^ (crc >> 8);
}

// The CRC of four consecutive parts, the first three part bytes long and the
// last last bytes, from the CRC of each.
uint32_t crc32_combine_parts(const uint32_t crcs[4], size_t part, size_t last);
