// The ARM branch converter against the one in xz: data that xz filtered
// (and then only LZMA2-compressed, so that plain LZMA2 decompression gives the
// filtered bytes back) must convert back to the original.
#include "decompress/xz/xz_bcj_arm.h"

#include <gtest/gtest.h>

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

}  // namespace
