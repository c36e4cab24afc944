#include "xz_bcj_arm.h"

namespace {

// A BL with condition "always" is 0xEB in its top byte and a signed 24-bit
// word offset relative to its own address + 8 below it.
void convert_word(uint8_t* word, uint32_t position) {
  if (word[3] != 0xEB) return;
  const uint32_t target = (uint32_t{word[2]} << 16 | uint32_t{word[1]} << 8 | word[0]) << 2;
  const uint32_t offset = (target - (position + 8)) >> 2;
  word[0] = static_cast<uint8_t>(offset);
  word[1] = static_cast<uint8_t>(offset >> 8);
  word[2] = static_cast<uint8_t>(offset >> 16);
}

}  // namespace

void bcj_arm_decode(uint8_t* buf, size_t size, uint32_t start) {
  for (size_t i = 0; i + 4 <= size; i += 4) convert_word(buf + i, start + static_cast<uint32_t>(i));
}
