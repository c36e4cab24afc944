// The ARM branch converter against the one in xz: data that xz filtered
// (and then only LZMA2-compressed, so that plain LZMA2 decompression gives the
// filtered bytes back) must convert back to the original.
#include "decompress/xz/xz_bcj_arm.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include "decompress/xz/xz.h"

#include "xz_test_support.h"

namespace {

bytes filtered_by_xz(const bytes& code, uint32_t start) {
  const std::string arm = start == 0 ? "--arm" : "--arm=start=" + std::to_string(start);
  const bytes raw = run_xz(code, "--format=raw " + arm + " --lzma2=preset=0");
  return run_xz(raw, "-d --format=raw --lzma2=preset=0");
}

struct converter_case {
  size_t size;
  uint32_t start;
};

class bcj_arm_test : public ::testing::TestWithParam<converter_case> {};

TEST_P(bcj_arm_test, undoes_what_xz_did) {
  const bytes code = arm_like(GetParam().size, 11);
  bytes converted = filtered_by_xz(code, GetParam().start);
  ASSERT_EQ(converted.size(), code.size());
  ASSERT_NE(converted, code);  // the filter changed the calls
  bcj_arm_decode(converted.data(), converted.size(), GetParam().start);
  EXPECT_EQ(converted, code);
}

// Sizes that are not a multiple of four leave a tail that is not converted;
// a start offset near 4 GiB makes positions wrap around.
const converter_case converter_cases[] = {
    {4096, 0},
    {10003, 0},
    {10002, 4096},
    {8001, 0xFFFFF000},
};

INSTANTIATE_TEST_SUITE_P(sizes_and_offsets, bcj_arm_test, ::testing::ValuesIn(converter_cases));

TEST(bcj_arm, leaves_everything_but_bl_instructions_alone) {
  // BLNE (0x1B) and B (0xEA) carry offsets too, but the filter only treats BL.
  bytes words = {0x10, 0x00, 0x00, 0x1B, 0x10, 0x00, 0x00, 0xEA, 0x10, 0x00, 0x00, 0xEB};
  bcj_arm_decode(words.data(), words.size(), 0);
  // Position 8: absolute word target 0x10 becomes 0x10 - (8 + 8) / 4 = 0x0C.
  const bytes expected = {0x10, 0x00, 0x00, 0x1B, 0x10, 0x00, 0x00, 0xEA, 0x0C, 0x00, 0x00, 0xEB};
  EXPECT_EQ(words, expected);
}

// The pass that converts and computes the CRC32 at once must give the bytes
// of the plain converter and liblzma's CRC32 of them: in its four parts and
// their remainder, for buffers that its word loads cannot take (too short or
// not 4-byte aligned), with positions that wrap and continuing a CRC.
struct fused_case {
  size_t size;
  size_t misalignment;  // of the buffer
  uint32_t start;
  uint32_t crc;  // of the bytes before
};

void PrintTo(const fused_case& c, std::ostream* os) {
  *os << c.size << " bytes +" << c.misalignment << " from " << c.start << " after " << c.crc;
}

class bcj_arm_crc32_test : public ::testing::TestWithParam<fused_case> {};

// Every other word a BL, so that even the last few words of a part hold one.
bytes calls_between_random_words(size_t size) {
  bytes data = random_bytes(size, 17);
  for (size_t i = 3; i < size; i += 8) data[i] = 0xEB;
  return data;
}

TEST_P(bcj_arm_crc32_test, equals_the_converter_then_the_crc32) {
  const fused_case c = GetParam();
  const bytes code = calls_between_random_words(c.size);
  bytes expected = code;
  bcj_arm_decode(expected.data(), expected.size(), c.start);
  ASSERT_NE(expected, code);

  std::vector<uint32_t> storage(c.size / 4 + 2);  // 4-byte aligned
  uint8_t* const buf = reinterpret_cast<uint8_t*>(storage.data()) + c.misalignment;
  std::copy(code.begin(), code.end(), buf);
  xz_crc32_init();
  const uint32_t crc = bcj_arm_decode_crc32(buf, c.size, c.start, c.crc);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buf));
  EXPECT_EQ(crc, lzma_crc32(expected.data(), expected.size(), c.crc));
}

// clang-format off
const fused_case fused_cases[] = {
    {1023, 0, 0, 0},          {1024, 0, 0, 0},          {1024 + 12 + 3, 0, 4096, 0x12345678},
    {65536, 0, 0xFFFFF000, 0}, {100003, 0, 0x10000, 0}, {100003, 1, 0, 0},
    {4099, 2, 0xFFFFFF00, 0xCBF43926}, {2048, 0, 0x10000000, 0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(sizes_and_offsets, bcj_arm_crc32_test, ::testing::ValuesIn(fused_cases));

}  // namespace
