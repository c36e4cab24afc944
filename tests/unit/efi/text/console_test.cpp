// console_write_text: UTF-8 to UTF-16 with its refusals, carriage returns,
// and the flushing of the 128-unit buffer at 126 units.
#include "efi/text/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim_firmware/text.h"
#include "tests/unit/efi/stub_machine.h"

namespace {

// text goes in through c_str(), so a case ends at its first zero byte; units is what the console
// must receive. Malformed input is expected to pass through byte by byte: the overlong pair C0 80
// becomes the two units 00C0 and 0080 instead of one decoded character.
struct conversion_case {
  const char* name;
  std::string text;
  std::u16string units;
};

class console_conversion : public ::testing::TestWithParam<conversion_case> {};

TEST_P(console_conversion, writes_the_expected_units) {
  // Must come before the write: its constructor installs the system table, and its destructor
  // clears it again when the test ends.
  stub_machine m;
  console_write_text(GetParam().text.c_str());
  EXPECT_EQ(sim::readable(m.console_text()), sim::readable(GetParam().units));
  // The cases are all shorter than 126 units, so a single call is expected; writing longer cases
  // unit by unit would give the right text and still fail here.
  EXPECT_EQ(m.calls(sim::service::output_string), 1u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, console_conversion,
    ::testing::Values(
        conversion_case{"ascii", "Boot", u"Boot"},
        conversion_case{"line_feed_gets_a_carriage_return", "a\nb\n", u"a\r\nb\r\n"},
        conversion_case{"carriage_return_is_kept", "a\r\n", u"a\r\r\n"},
        conversion_case{"two_bytes", "\xC3\xA9", u"\u00E9"},
        conversion_case{"three_bytes", "\xE2\x82\xAC", u"\u20AC"},
        conversion_case{"largest_three_byte_value", "\xEF\xBF\xBF", u"\uFFFF"},
        conversion_case{"four_bytes_become_a_surrogate_pair", "\xF0\x9F\x98\x80",
                        std::u16string{0xD83D, 0xDE00}},
        conversion_case{"last_code_point", "\xF4\x8F\xBF\xBF", std::u16string{0xDBFF, 0xDFFF}},
        conversion_case{"overlong_two_bytes", "\xC0\x80", u"\u00C0\u0080"},
        conversion_case{"overlong_three_bytes", "\xE0\x9F\xBF", u"\u00E0\u009F\u00BF"},
        conversion_case{"overlong_four_bytes", "\xF0\x8F\xBF\xBF", u"\u00F0\u008F\u00BF\u00BF"},
        conversion_case{"surrogate_value", "\xED\xA0\x80", u"\u00ED\u00A0\u0080"},
        conversion_case{"beyond_the_last_code_point", "\xF4\x90\x80\x80",
                        u"\u00F4\u0090\u0080\u0080"},
        conversion_case{"cut_by_the_end_of_the_text", "x\xC3", u"x\u00C3"},
        conversion_case{"cut_three_bytes_by_the_end", "\xE2\x82", u"\u00E2\u0082"},
        conversion_case{"missing_continuation_resumes_at_the_next_byte", "\xC3" "A\xC3\xA9",
                        u"\u00C3A\u00E9"},
        conversion_case{"stray_continuation_byte", "\x80z", u"\u0080z"},
        conversion_case{"five_byte_lead_stands_alone", "\xF8\x88\x80\x80\x80",
                        u"\u00F8\u0088\u0080\u0080\u0080"},
        conversion_case{"byte_ff", "\xFF", u"\u00FF"},
        conversion_case{"control_byte", "\x01" "8", u"\u0001" "8"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(console_write_text, empty_text_makes_no_call) {
  stub_machine m;
  console_write_text("");
  // With nothing buffered there is no flush, not a call with an empty string.
  EXPECT_EQ(m.calls(sim::service::output_string), 0u);
}

// The flush check comes after a whole character is stored, not between its units. With 125 units
// buffered, a line feed adds two and the call carries 127; with 124 it reaches exactly 126, and
// the next character starts a new call. A surrogate pair is kept together in the same way.
struct flush_case {
  const char* name;
  std::string text;
  std::vector<size_t> call_lengths;  // units per OutputString call
};

class console_flushing : public ::testing::TestWithParam<flush_case> {};

TEST_P(console_flushing, splits_output_into_calls) {
  stub_machine m;
  console_write_text(GetParam().text.c_str());
  std::vector<size_t> lengths;
  // Lengths are kept per call and in order, because the joined text would look the same wherever
  // it was cut.
  for (const std::u16string& write : m.console_writes()) lengths.push_back(write.size());
  EXPECT_EQ(lengths, GetParam().call_lengths);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, console_flushing,
    ::testing::Values(
        flush_case{"two_hundred_bytes", std::string(200, 'a'), {126, 74}},
        flush_case{"exactly_126_units_in_one_call", std::string(126, 'a'), {126}},
        flush_case{"two_full_buffers", std::string(252, 'a'), {126, 126}},
        flush_case{"line_feed_after_125_units_fills_127", std::string(125, 'a') + "\n", {127}},
        flush_case{"line_feed_after_125_units_then_more", std::string(125, 'a') + "\nb",
                   {127, 1}},
        flush_case{"line_feed_after_124_units", std::string(124, 'a') + "\nb", {126, 1}},
        flush_case{"surrogate_pair_after_125_units", std::string(125, 'a') + "\xF0\x9F\x98\x80",
                   {127}},
        flush_case{"multibyte_characters_count_as_units", std::string(130, ' ') + "\xC3\xA9",
                   {126, 5}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(console_write_text, a_failing_console_loses_only_that_piece) {
  // The first OutputString call is made to fail. The 200 units go out as 126 and 74, so the second
  // call must still happen, and only its 74 units reach the console.
  stub_machine m{sim::scenario().fail(sim::service::output_string, 1, EFI_DEVICE_ERROR)};
  console_write_text(std::string(200, 'a').c_str());
  ASSERT_EQ(m.calls(sim::service::output_string), 2u);
  EXPECT_EQ(m.console_text(), std::u16string(74, u'a'));
}

TEST(console_write_utf16, returns_the_status_of_output_string) {
  // Here the second call fails, so the test sees both a success and an error status passed back,
  // and the failed text is absent from the console.
  stub_machine m{sim::scenario().fail(sim::service::output_string, 2, EFI_DEVICE_ERROR)};
  EXPECT_EQ(console_write_utf16(u"one"), EFI_SUCCESS);
  EXPECT_EQ(console_write_utf16(u"two"), EFI_DEVICE_ERROR);
  EXPECT_EQ(m.console_text(), u"one");
}

}  // namespace
