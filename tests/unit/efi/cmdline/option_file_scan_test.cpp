// next_option_file_name: which file names the raw load options give for an
// option, and where the scan goes on.
#include "efi/cmdline/option_file_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

constexpr char16_t initrd_option[] = u"initrd=";
// The option's length in bytes without its terminator: seven units of two bytes.
constexpr uint32_t initrd_bytes = 14;

// The load options as the firmware hands them over: UTF-16 little-endian.
std::vector<uint8_t> utf16_bytes(const std::u16string& text) {
  std::vector<uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

// Every name the scan yields for the option, in order.
std::vector<std::u16string> names_in(const std::vector<uint8_t>& bytes,
                                     const char16_t* option = initrd_option,
                                     uint32_t option_bytes = initrd_bytes) {
  // The scan counts in units, so dividing by two drops an odd last byte.
  option_scan scan = {bytes.data(), static_cast<uint32_t>(bytes.size() / 2)};
  std::vector<std::u16string> names;
  CHAR16 name[file_name_units];
  while (next_option_file_name(&scan, option, option_bytes, name)) {
    names.emplace_back(name);
    // A yielded name uses up at least the option's own units, so a scan that advances cannot give
    // more names than there are bytes. The check turns an endless loop into a failed comparison.
    if (names.size() > bytes.size()) break;  // the scan made no progress
  }
  return names;
}

struct scan_case {
  const char* name;
  std::u16string options;
  // Empty strings count as names here; an empty list means that the scan found none.
  std::vector<std::u16string> names;
};

class option_scan_names : public ::testing::TestWithParam<scan_case> {};

TEST_P(option_scan_names, are_the_ones_named_in_order) {
  EXPECT_EQ(names_in(utf16_bytes(GetParam().options)), GetParam().names);
}

// The longest name that fits beside its terminator. With "initrd=" directly behind it, the scan
// consumes 7 + 255 = 262 units and goes on with the first one it did not copy, so it still finds
// the "b".
const std::u16string x255(255, u'x');

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, option_scan_names,
    ::testing::Values(
        scan_case{"one", u"root=/dev/vda initrd=a.img quiet", {u"a.img"}},
        scan_case{"two_in_order", u"initrd=b initrd=a", {u"b", u"a"}},
        scan_case{"inside_a_longer_word", u"xinitrd=a", {u"a"}},
        scan_case{"quotes_are_part_of_the_name", u"\"initrd=a\" b", {u"a\""}},
        scan_case{"behind_a_bare_double_dash", u"quiet -- initrd=a", {u"a"}},
        scan_case{"case_sensitive", u"INITRD=a Initrd=b", {}},
        scan_case{"none", u"root=/dev/vda", {}},
        scan_case{"nul_ends_the_name_not_the_scan", u"initrd=a\0initrd=b"s, {u"a", u"b"}},
        scan_case{"line_feed_ends_the_name", u"initrd=a\ninitrd=b", {u"a", u"b"}},
        scan_case{"tab_does_not_end_the_name", u"initrd=a\tb", {u"a\tb"}},
        scan_case{"leading_slash_dropped", u"initrd=/a", {u"a"}},
        scan_case{"leading_backslash_dropped", u"initrd=\\a", {u"a"}},
        scan_case{"several_separators_dropped", u"initrd=//\\/dir/a", {u"dir/a"}},
        scan_case{"empty_name_is_not_skipped", u"initrd= initrd=a", {u"", u"a"}},
        scan_case{"only_separators_give_an_empty_name", u"initrd=//", {u""}},
        scan_case{"one_unit_behind_the_option_suffices", u"initrd=\0"s, {u""}},
        scan_case{"nothing_behind_the_option", u"a initrd=", {}},
        scan_case{"long_name_cut_scan_goes_on_at_its_256th_character",
                  u"initrd=" + x255 + u"initrd=b", {x255, u"b"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(option_scan, odd_last_byte_is_ignored) {
  std::vector<uint8_t> bytes = utf16_bytes(u"initrd=");
  bytes.push_back('a');  // half a unit
  // 15 bytes make seven units, all taken by the option itself, so no name is reported. The zero
  // byte added next completes the eighth unit, and the same bytes then name "a".
  EXPECT_TRUE(names_in(bytes).empty());
  bytes.push_back(0);
  EXPECT_EQ(names_in(bytes), std::vector<std::u16string>{u"a"});
}

TEST(option_scan, options_need_not_be_aligned) {
  std::vector<uint8_t> bytes = utf16_bytes(u"dtb=a.dtb");
  bytes.insert(bytes.begin(), 0);  // the options start at an odd address
  // The vector's storage is aligned, so data() + 1 is odd. Of the 19 bytes, the 18 behind the
  // filler make the nine units of "dtb=a.dtb".
  option_scan scan = {bytes.data() + 1, static_cast<uint32_t>(bytes.size() - 1) / 2};
  CHAR16 name[file_name_units];
  // 8 is the length of "dtb=" in bytes, four units of two.
  ASSERT_TRUE(next_option_file_name(&scan, u"dtb=", 8, name));
  EXPECT_EQ(std::u16string(name), u"a.dtb");
}

TEST(option_scan, moves_behind_the_consumed_name_and_its_end) {
  const std::vector<uint8_t> bytes = utf16_bytes(u"initrd=a b");
  // "initrd=a b" has ten units. Seven for the option, one for the name and one for the space are
  // consumed, which leaves the "b".
  option_scan scan = {bytes.data(), 10};
  CHAR16 name[file_name_units];
  ASSERT_TRUE(next_option_file_name(&scan, initrd_option, initrd_bytes, name));
  EXPECT_EQ(scan.next, bytes.data() + 2 * 9);  // behind the space
  EXPECT_EQ(scan.units, 1u);
  EXPECT_FALSE(next_option_file_name(&scan, initrd_option, initrd_bytes, name));
  // A scan that finds nothing leaves its position alone, so calling it again is harmless and gives
  // the same answer.
  EXPECT_EQ(scan.units, 1u);
}

TEST(option_scan, dtb_option) {
  // The "initrd=b" between the two is passed over without ending the scan.
  EXPECT_EQ(names_in(utf16_bytes(u"dtb=a.dtb initrd=b dtb=c"), u"dtb=", 8),
            (std::vector<std::u16string>{u"a.dtb", u"c"}));
}

}  // namespace
