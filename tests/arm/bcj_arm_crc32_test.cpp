// The image's ARM version of the converter's fused pass with the CRC32
// (decompress/xz/xz_bcj_arm_crc32.S) against the plain converter followed by
// the byte-wise CRC32, both as the image builds them: every part of the
// pass, large positions and ones that wrap past 4 GiB, a CRC continued from
// earlier bytes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "decompress/xz/xz.h"
#include "decompress/xz/xz_bcj_arm.h"
#include "runner/runner.h"

namespace {

constexpr size_t max_size = 8192 + 15;
uint32_t fused[max_size / 4 + 1];  // word-aligned
uint32_t plain[max_size / 4 + 1];

// Pseudo-random bytes with every other word a BL, so that each part, its
// last words included, holds some.
void fill(uint8_t* data, size_t size, uint32_t seed) {
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    data[i] = (i & 7) == 3 ? 0xEB : static_cast<uint8_t>(seed >> 16);
  }
}

struct pass_case {
  size_t size;
  uint32_t start;
  uint32_t crc;
};

// Starts at 256 MiB and beyond make the subtraction reach into the top byte.
// clang-format off
const pass_case cases[] = {
    {1024, 0, 0},           {1039, 0xFFFFFF00, 0},        {4096 + 12, 4096, 0xCBF43926},
    {2048, 0x10000000, 0}, {max_size, 0xFFFFF000, 0},
};
// clang-format on

}  // namespace

int test_main(const char*) {
  xz_crc32_init();
  unsigned index = 0;
  for (const pass_case& c : cases) {
    uint8_t* const a = reinterpret_cast<uint8_t*>(fused);
    uint8_t* const b = reinterpret_cast<uint8_t*>(plain);
    fill(a, c.size, 7 + index);
    memcpy(b, a, c.size);
    bcj_arm_decode(b, c.size, c.start);
    const uint32_t want = xz_crc32(b, c.size, c.crc);
    check_equal("crc", index, bcj_arm_decode_crc32(a, c.size, c.start, c.crc), want);
    check_equal("bytes", index, memcmp(a, b, c.size) == 0, true);
    ++index;
  }
  print(any_check_failed() ? "bcj_arm_crc32_test: FAILED\n" : "bcj_arm_crc32_test: passed\n");
  return any_check_failed() ? 1 : 0;
}
