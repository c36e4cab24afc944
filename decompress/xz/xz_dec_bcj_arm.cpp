#include "xz_bcj_arm.h"
#include "xz_crc32_parts.h"
#include "xz_fields.h"

namespace {

// A BL with condition "always" is 0xEB in its top byte and a signed 24-bit
// word offset relative to its own address + 8 below it. word is read little
// endian, as the image and its kernel are.
constexpr uint32_t bl_opcode = 0xEB000000;
constexpr uint32_t bl_offset_mask = 0x00FFFFFF;

inline bool is_bl(uint32_t word) { return (word & ~bl_offset_mask) == bl_opcode; }

inline uint32_t convert_bl(uint32_t word, uint32_t position) {
  const uint32_t target = (word & bl_offset_mask) << 2;
  return bl_opcode | (((target - (position + 8)) >> 2) & bl_offset_mask);
}

void store_le24(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
}

}  // namespace

void bcj_arm_decode(uint8_t* buf, size_t size, uint32_t start) {
  for (size_t i = 0; i + 4 <= size; i += 4) {
    const uint32_t word = read_le32(buf + i);
    if (is_bl(word)) store_le24(buf + i, convert_bl(word, start + static_cast<uint32_t>(i)));
  }
}

// The four parts of buf[0, 4 * part) side by side: each word converted in
// place and fed to its part's CRC chain. crcs holds the running (inverted)
// CRC of each part; part is a non-zero multiple of 4 and buf 4-byte aligned.
// The image has an ARM version (xz_bcj_arm_crc32.S); the host build uses
// this one.
extern "C" void bcj_arm_crc32_parts(uint32_t crcs[4], const uint32_t* table, uint8_t* buf,
                                    size_t part, uint32_t start);

#ifndef __arm__
namespace {

// A word of the output, which LzmaDec wrote as bytes.
using output_word = uint32_t __attribute__((may_alias));

// Converts the aligned word in place and returns it converted.
inline uint32_t convert_aligned(uint8_t* at, uint32_t position) {
  output_word* const p = reinterpret_cast<output_word*>(at);
  uint32_t word = *p;
  if (is_bl(word)) {
    word = convert_bl(word, position);
    *p = word;
  }
  return word;
}

}  // namespace

extern "C" void bcj_arm_crc32_parts(uint32_t crcs[4], const uint32_t*, uint8_t* buf, size_t part,
                                    uint32_t start) {
  uint32_t c0 = crcs[0];
  uint32_t c1 = crcs[1];
  uint32_t c2 = crcs[2];
  uint32_t c3 = crcs[3];
  const uint32_t part_offset = static_cast<uint32_t>(part);
  for (size_t i = 0; i < part; i += 4) {
    const uint32_t position = start + static_cast<uint32_t>(i);
    c0 = crc32_update_word(c0, convert_aligned(buf + i, position));
    c1 = crc32_update_word(c1, convert_aligned(buf + part + i, position + part_offset));
    c2 = crc32_update_word(c2, convert_aligned(buf + 2 * part + i, position + 2 * part_offset));
    c3 = crc32_update_word(c3, convert_aligned(buf + 3 * part + i, position + 3 * part_offset));
  }
  crcs[0] = c0;
  crcs[1] = c1;
  crcs[2] = c2;
  crcs[3] = c3;
}
#endif

// Four parts of whole words, each converted and summed by its own CRC chain;
// then the words and bytes that remain, which belong to the last part. Word
// loads need an aligned buffer; any other goes in two passes.
uint32_t bcj_arm_decode_crc32(uint8_t* buf, size_t size, uint32_t start, uint32_t crc) {
  if (size < crc32_parts_min_size || (reinterpret_cast<uintptr_t>(buf) & 3) != 0) {
    bcj_arm_decode(buf, size, start);
    return xz_crc32(buf, size, crc);
  }
  const size_t part = size / 16 * 4;
  uint32_t chains[4] = {~crc, ~0u, ~0u, ~0u};
  bcj_arm_crc32_parts(chains, crc32_table, buf, part, start);
  uint8_t* const rest = buf + 4 * part;
  const size_t rest_size = size - 4 * part;
  bcj_arm_decode(rest, rest_size, start + static_cast<uint32_t>(4 * part));
  const uint32_t crcs[4] = {~chains[0], ~chains[1], ~chains[2],
                            xz_crc32(rest, rest_size, ~chains[3])};
  return crc32_combine_parts(crcs, part, size - 3 * part);
}
