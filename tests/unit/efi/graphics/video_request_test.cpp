/*
 * Checks parse_video_request by putting known marker values in the global video_mode_request,
 * parsing a comma-separated text and comparing all five fields, so that a write to a field the
 * request should leave alone shows up too. The builders for expected records keep those markers
 * wherever a kind of request writes nothing. The record keeps its value between calls, so the
 * fixture resets it before each test and the table loop before each row. starts_with is checked
 * separately and needs none of this state.
 */
#include "efi/graphics/video_request.h"

#include <gtest/gtest.h>

#include <string>

// For the checks (global, where lookup finds them for the global record).
bool operator==(const video_request_record& a, const video_request_record& b) {
  return a.kind == b.kind && a.mode_or_width == b.mode_or_width && a.height == b.height &&
         a.pixel_format == b.pixel_format && a.depth == b.depth;
}

std::ostream& operator<<(std::ostream& out, const video_request_record& r) {
  // depth is a uint8_t, which a stream would print as a character: 32 would appear as a space.
  return out << "{kind " << r.kind << ", " << r.mode_or_width << ", " << r.height << ", "
             << r.pixel_format << ", " << unsigned{r.depth} << "}";
}

namespace {

// Fields that no request writes, so that untouched fields show.
constexpr video_request_record marker = {0, 0xAAAA, 0xBBBB, 0x7777, 0xCC};

// A mode request writes only the kind and the number; height, format and depth keep their markers.
constexpr video_request_record mode(uint32_t n) { return {1, n, 0xBBBB, 0x7777, 0xCC}; }
// A resolution writes all five fields, so an omitted format is expected as -1 and an omitted depth
// as 0, not as markers.
constexpr video_request_record resolution(uint32_t w, uint32_t h, int32_t format, uint8_t depth) {
  return {2, w, h, format, depth};
}
constexpr video_request_record word(uint32_t kind) { return {kind, 0xAAAA, 0xBBBB, 0x7777, 0xCC}; }

class parse_video_request_test : public ::testing::Test {
 protected:
  void SetUp() override { video_mode_request = marker; }
};

TEST_F(parse_video_request_test, applies_the_last_valid_item) {
  // Numbers wrap to the width of their field: 4294967297 is 2^32 + 1 and gives mode 1, and depth
  // 300 gives 300 - 256 = 44. In "800x600-16,mode=1" the second item replaces the kind and the
  // first number, while 600, -1 and 16 remain from the first.
  const struct {
    std::string text;
    video_request_record want;
  } cases[] = {
      {"", marker},
      {"mode=2", mode(2)},
      {"mode=0x1f", mode(31)},
      {"mode=0X1F", mode(31)},
      {"mode=010", mode(8)},
      {"mode=", mode(0)},
      {"mode=4294967297", mode(1)},
      {"mode=2x", marker},
      {"mode= 2", marker},
      {"mode=2,", mode(2)},
      {"Mode=2", marker},
      {"1024x768", resolution(1024, 768, -1, 0)},
      {"1024x768-rgb", resolution(1024, 768, 0, 0)},
      {"1024x768-bgr", resolution(1024, 768, 1, 0)},
      {"1920x1080-32", resolution(1920, 1080, -1, 32)},
      {"1024x768-0", resolution(1024, 768, -1, 0)},
      {"1024x768-300", resolution(1024, 768, -1, 44)},
      {"0x0", resolution(0, 0, -1, 0)},
      {"01024x0768", resolution(1024, 768, -1, 0)},  // decimal, not octal
      {"4294968320x768", resolution(1024, 768, -1, 0)},
      {"1024X768", marker},
      {"1024x", marker},
      {"x768", marker},
      {"1024x768-", marker},
      {"1024x768-rgba", marker},
      {"1024x768-rgb-32", marker},
      {"1024x768-RGB", marker},
      {"1024x768 ", marker},
      {" 1024x768", marker},
      {"1024x-768", marker},
      {"auto", word(3)},
      {"list", word(4)},
      {"AUTO", marker},
      {"autox", marker},
      {"listing", marker},
      {"list,1024x768", resolution(1024, 768, -1, 0)},
      {"1024x768,bogus", resolution(1024, 768, -1, 0)},
      {",,auto,", word(3)},
      {"mode=3,auto", {3, 3, 0xBBBB, 0x7777, 0xCC}},  // the mode stays but is not used
      {"800x600-16,mode=1", {1, 1, 600, -1, 16}},
      {"bogus,list", word(4)},
      {"mode=x,list", word(4)},
      {"1024x768-rgb,,", resolution(1024, 768, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    video_mode_request = marker;
    parse_video_request(c.text.c_str());
    EXPECT_EQ(video_mode_request, c.want);
  }
}

TEST_F(parse_video_request_test, later_requests_overwrite_earlier_ones) {
  parse_video_request("list");
  // Parsing does not clear the record first, so a text without a valid item leaves the earlier
  // request in force.
  parse_video_request("bogus");
  EXPECT_EQ(video_mode_request.kind, video_request_list);
  parse_video_request("auto");
  EXPECT_EQ(video_mode_request.kind, video_request_auto);
}

TEST_F(parse_video_request_test, only_reads_the_text) {
  const std::string original = "mode=1,1024x768-rgb,auto,list,junk";
  std::string text = original;
  parse_video_request(text.c_str());
  EXPECT_EQ(text, original);
}

TEST(starts_with, compares_the_prefix_only) {
  EXPECT_EQ(starts_with("efifb:list", "efifb:"), 1);
  EXPECT_EQ(starts_with("efifb:", "efifb:"), 1);
  // The text ends before the prefix does, so the comparison must stop at the terminator and report
  // no match.
  EXPECT_EQ(starts_with("efifb", "efifb:"), 0);
  EXPECT_EQ(starts_with("anything", ""), 1);
  EXPECT_EQ(starts_with("", ""), 1);
  EXPECT_EQ(starts_with("vesa", "efifb:"), 0);
}

}  // namespace
