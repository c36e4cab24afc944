// load_options_to_cmdline: the first line of the UTF-16 load options as
// UTF-8, cut at a blank outside quotes when too long, measured as given.
#include "efi/cmdline/cmdline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "efi_memory.h"
#include "tests/sim_firmware/text.h"
#include "tests/unit/efi/stub_machine.h"

namespace {

using bytes = std::vector<uint8_t>;

// UTF-16 units as little-endian bytes, without a terminator.
bytes units(const std::u16string& text) {
  // The low byte goes out first, so u"abc" becomes six bytes. With no terminator added, a case can
  // show that the conversion stops at the given size instead of looking for a NUL.
  bytes out;
  for (char16_t unit : text) {
    out.push_back(static_cast<uint8_t>(unit));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return out;
}

// Appends one zero unit, so empty text gives two zero bytes and not an empty vector;
// "empty_options" therefore still has something to measure.
bytes terminated(const std::u16string& text) { return units(text + u'\0'); }

bytes ascii(const std::string& text) { return terminated(sim::ascii16(text)); }

// words(n) is n nine-letter words joined by single spaces, 10 * n - 1 characters. words(102) has
// 1019 and is followed by a space inside words(110), which has 1099. The 103rd word would end at
// 1029, past the 1023 characters that fit beside the terminator, so the cut falls at 1019.
std::string words(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i == 0 ? "" : " ") + std::string(9, 'a' + i % 26);
  return text;
}

std::string too_long(uint32_t cut) {
  return "EFI stub: ERROR: Command line is too long: truncated to " + std::to_string(cut) +
         " bytes\\u{000D}\\u{000A}";
}

constexpr uint32_t load_options_tag = 0x8F3B22ED;

// The tagged event id of a recorded event (bytes 18 to 21).
uint32_t tag_of(const bytes& event) {
  // An event shorter than 18 + 4 = 22 bytes leaves the id 0, so the comparison fails without a
  // read past the event. memcpy is used because offset 18 need not be aligned for a uint32_t.
  uint32_t id = 0;
  if (event.size() >= 22) memcpy(&id, event.data() + 18, sizeof id);
  return id;
}

struct cmdline_case {
  const char* name;
  bytes options;
  std::string cmdline;
  // Counts the terminator: the 19 characters of "root=/dev/vda quiet" give 20. It is given
  // separately from the text because it can exceed strlen + 1:
  // "lone_high_surrogate_before_the_end" expects the text "A" with size 5.
  uint32_t size;
  // The whole console output in readable form; an empty string demands silence.
  std::string message;
};

class load_options_conversion : public ::testing::TestWithParam<cmdline_case> {};

TEST_P(load_options_conversion, gives_the_first_line_and_measures_every_byte) {
  const cmdline_case& c = GetParam();
  // The machine needs the measuring protocol here, or there would be no recorded measurement to
  // compare with the options.
  stub_machine m{sim::scenario().tcg2().load_option_bytes(c.options)};
  uint32_t size = 0;

  char* cmdline = load_options_to_cmdline(m.loaded_image(), &size);

  ASSERT_NE(cmdline, nullptr);
  EXPECT_EQ(std::string(cmdline), c.cmdline);
  EXPECT_EQ(size, c.size);
  EXPECT_EQ(sim::readable(m.console_text()), c.message);

  const auto& measured = m.tcg2()->measurements();
  ASSERT_EQ(measured.size(), 1u);
  // What is measured is the raw input and not the converted line: in "odd_byte_belongs_to_no_unit"
  // five bytes are measured although the line is just "ab", and text behind a line feed counts
  // too.
  EXPECT_EQ(measured[0].data, c.options);
  EXPECT_EQ(tag_of(measured[0].event), load_options_tag);
  EXPECT_TRUE(m.misuse().empty());

  // Only the command line stays: a loader-data block of exactly size bytes.
  const sim::leftovers left = m.left_behind();
  // Fatal, because the lines below index the first allocation. It also shows that the
  // measurement's own event block has been freed by now.
  ASSERT_EQ(left.allocations.size(), 1u) << left;
  EXPECT_EQ(left.allocations[0].what, sim::allocation::kind::pool);
  EXPECT_EQ(left.allocations[0].type, uint32_t{EfiLoaderData});
  EXPECT_EQ(left.allocations[0].start, reinterpret_cast<uintptr_t>(cmdline));
  EXPECT_EQ(left.allocations[0].bytes, c.size);
  EXPECT_TRUE(left.tables.empty());
  // The returned line belongs to the caller. Freeing it through the boot services, as a caller
  // would, must bring the machine back to no leftovers.
  m.system_table()->BootServices->FreePool(cmdline);
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

// Serves the surrogate pair case: 127 pieces of eight give 1016 characters, "abcdef" makes 1022,
// and the pair's four UTF-8 bytes would make 1026. The line is then cut at the last blank, index
// 1015, which gives size 1016.
std::string repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, load_options_conversion,
    ::testing::Values(
        cmdline_case{"plain", ascii("root=/dev/vda quiet"), "root=/dev/vda quiet", 20, ""},
        cmdline_case{"line_feed_ends_the_line", ascii("quiet\nmore text"), "quiet", 6, ""},
        cmdline_case{"carriage_return_stays", ascii("quiet\r\n"), "quiet\r", 7, ""},
        cmdline_case{"unterminated_stops_at_the_size", units(u"abc"), "abc", 4, ""},
        cmdline_case{"odd_byte_belongs_to_no_unit", {'a', 0, 'b', 0, 'X'}, "ab", 3, ""},
        cmdline_case{"empty_options", terminated(u""), "", 1, ""},
        cmdline_case{"double_quotes_are_kept", ascii("a=\"b c\""), "a=\"b c\"", 8, ""},
        cmdline_case{"pair_and_lone_low_surrogate",
                     terminated(u"\u00E9\xD83D\xDE00\xDC00" u"A"),
                     "\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD" "A", 11, ""},
        cmdline_case{"high_surrogate_as_the_last_unit", units(u"A\xD83D"), "A", 2, ""},
        cmdline_case{"lone_high_surrogate_before_the_end", terminated(u"A\xD800"), "A", 5, ""},
        cmdline_case{"lone_high_surrogate_inside", terminated(u"A\xD800" u"B"),
                     "A\xEF\xBF\xBD" "B", 6, ""},
        cmdline_case{"longest_line", ascii(std::string(1023, 'a')), std::string(1023, 'a'),
                     1024, ""},
        cmdline_case{"1024_bytes_without_a_blank", ascii(std::string(1024, 'a')), "", 1,
                     too_long(0)},
        cmdline_case{"cut_before_the_word_that_reaches_the_limit", ascii(words(110)),
                     words(102), 1020, too_long(1019)},
        cmdline_case{"every_blank_inside_quotes", ascii("\"" + words(110) + "\""), "", 1,
                     too_long(0)},
        cmdline_case{"cut_at_a_blank_after_closing_quote",
                     ascii("\"x y\" " + std::string(1100, 'a')), "\"x y\"", 6, too_long(5)},
        cmdline_case{"tab_is_a_blank", ascii(std::string(1000, 'a') + "\t" + std::string(30, 'b')),
                     std::string(1000, 'a'), 1001, too_long(1000)},
        cmdline_case{"no_break_space_is_no_blank",
                     terminated(std::u16string(1000, u'a') + u"\u00A0" + std::u16string(30, u'b')),
                     "", 1, too_long(0)},
        cmdline_case{"limit_reached_inside_a_pair",
                     terminated(sim::ascii16(repeated("abcdefg ", 127) + "abcdef") +
                                u"\xD83D\xDE00"),
                     repeated("abcdefg ", 127).substr(0, 1015), 1016, too_long(1015)}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(load_options_to_cmdline, without_options_gives_an_empty_line_and_measures_nothing) {
  // The measuring protocol is present on purpose: the zero lookups expected below then follow from
  // the missing options and not from a missing protocol.
  stub_machine m{sim::scenario().tcg2()};
  uint32_t size = 0;
  char* cmdline = load_options_to_cmdline(m.loaded_image(), &size);
  ASSERT_NE(cmdline, nullptr);
  EXPECT_EQ(std::string(cmdline), "");
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(m.calls(sim::service::locate_protocol), 0u);
  // Even an empty line is an allocated block of one byte, so callers can treat the result alike in
  // both cases.
  EXPECT_EQ(m.left_behind().allocations.size(), 1u);
}

// A firmware that reports a size but no buffer: nothing is read at address 0.
TEST(load_options_to_cmdline, size_without_a_buffer_is_neither_read_nor_measured) {
  stub_machine m{sim::scenario().tcg2()};
  m.loaded_image()->LoadOptionsSize = 8;
  uint32_t size = 0;
  char* cmdline = load_options_to_cmdline(m.loaded_image(), &size);
  ASSERT_NE(cmdline, nullptr);
  EXPECT_EQ(std::string(cmdline), "");
  EXPECT_EQ(size, 1u);
  EXPECT_TRUE(m.tcg2()->measurements().empty());
}

// The first logged call is the lookup for the measurement and the last is the pool allocation for
// the line, so the options are measured before they are converted.
TEST(load_options_to_cmdline, measures_before_anything_else) {
  stub_machine m{sim::scenario().tcg2().load_options(u"quiet")};
  uint32_t size = 0;
  ASSERT_NE(load_options_to_cmdline(m.loaded_image(), &size), nullptr);
  ASSERT_FALSE(m.call_log().empty());
  EXPECT_EQ(m.call_log().front(), sim::service::locate_protocol);
  EXPECT_EQ(m.call_log().back(), sim::service::allocate_pool);
}

TEST(load_options_to_cmdline, failed_measurement_does_not_stop_the_command_line) {
  // The 1 picks the first call of the service. The status shows up in the warning as 0x80000007,
  // the error bit plus 7, while the load still succeeds.
  stub_machine m{sim::scenario().tcg2().load_options(u"quiet").fail(
      sim::service::tcg2_hash_log_extend_event, 1, EFI_DEVICE_ERROR)};
  uint32_t size = 0;
  char* cmdline = load_options_to_cmdline(m.loaded_image(), &size);
  ASSERT_NE(cmdline, nullptr);
  EXPECT_EQ(std::string(cmdline), "quiet");
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(sim::readable(m.console_text()),
            "EFI stub: WARNING: Failed to measure data for event 1: 0x80000007\\u{000D}\\u{000A}");
  EXPECT_EQ(m.left_behind().allocations.size(), 1u);
}

struct pool_failure_case {
  const char* name;
  sim::scenario setup;
};

class load_options_pool_failure : public ::testing::TestWithParam<pool_failure_case> {};

TEST_P(load_options_pool_failure, gives_null_and_leaves_the_size_and_console_alone) {
  stub_machine m{GetParam().setup};
  // A recognisable start value: a failed call must not write the size, not even as zero, and a
  // start value of 0 would hide that.
  uint32_t size = 0xDEADBEEF;
  EXPECT_EQ(load_options_to_cmdline(m.loaded_image(), &size), nullptr);
  EXPECT_EQ(size, 0xDEADBEEF);
  EXPECT_EQ(sim::readable(m.console_text()), "");
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, load_options_pool_failure,
    ::testing::Values(
        pool_failure_case{"without_tpm",
                          sim::scenario().load_options(u"quiet").fail(
                              sim::service::allocate_pool, 1, EFI_OUT_OF_RESOURCES)},
        // The first block is the measurement's event, the second the line.
        pool_failure_case{"after_the_measurement",
                          sim::scenario().tcg2().load_options(u"quiet").fail(
                              sim::service::allocate_pool, 2, EFI_OUT_OF_RESOURCES)}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
