#include <gtest/gtest.h>
#include <lzma.h>

#include "decompress/xz/xz.h"
#include "xz_test_support.h"

namespace {

TEST(xz_crc32, matches_the_standard_check_value) {
  xz_crc32_init();
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(xz_crc32(digits, sizeof digits, 0), 0xCBF43926u);
  EXPECT_EQ(xz_crc32(digits, 0, 0), 0u);
}

// Short inputs go byte by byte, long ones in parts that are combined: both
// must agree with liblzma, also when continuing from an earlier CRC.
class xz_crc32_sizes : public ::testing::TestWithParam<size_t> {};

TEST_P(xz_crc32_sizes, agree_with_liblzma) {
  xz_crc32_init();
  const bytes data = random_bytes(GetParam() + 100, 3);
  EXPECT_EQ(xz_crc32(data.data(), GetParam(), 0), lzma_crc32(data.data(), GetParam(), 0));
  const uint32_t head = xz_crc32(data.data(), 100, 0);
  EXPECT_EQ(xz_crc32(data.data() + 100, GetParam(), head),
            lzma_crc32(data.data(), GetParam() + 100, 0));
}

INSTANTIATE_TEST_SUITE_P(sizes, xz_crc32_sizes,
                         ::testing::Values(1, 1023, 1024, 1025, 1027, 4099, 65536, 1000003));

}  // namespace
