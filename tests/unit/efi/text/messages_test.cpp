// log_message: level prefixes, the threshold, and the 255-byte limit.
#include "efi/text/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi/cmdline/options.h"
#include "tests/sim_firmware/text.h"
#include "tests/unit/efi/stub_machine.h"

namespace {

using call_texts = std::vector<std::string>;

// Each test gets its own machine through m, so the OutputString calls that texts() returns come
// from that test alone.
class log_message_test : public ::testing::Test {
 protected:
  // message_threshold is a global that outlives the test, so it is set back to 7; TearDown runs
  // even when an assertion has ended the test early.
  void TearDown() override { message_threshold = 7; }

  call_texts texts() const {
    std::vector<std::string> result;
    for (const std::u16string& w : m.console_writes()) result.push_back(sim::readable(w));
    return result;
  }

  stub_machine m;
};

// result is the length of the formatted text without level bytes or prefix: "up 2" and its line
// feed give 5, even though the console receives a carriage return as well. A message dropped by
// the threshold gives 0.
struct level_case {
  const char* name;
  int32_t threshold;
  const char* format;
  call_texts expected;  // one entry per OutputString call
  int32_t result;
};

class log_message_levels : public log_message_test,
                           public ::testing::WithParamInterface<level_case> {};

TEST_P(log_message_levels, filters_and_prefixes) {
  const level_case& c = GetParam();
  message_threshold = c.threshold;
  // The 2 fills the %u of formats that have one; the others ignore the extra argument, which
  // variadic calls allow.
  EXPECT_EQ(log_message(c.format, 2u), c.result);
  EXPECT_EQ(texts(), c.expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, log_message_levels,
    ::testing::Values(
        level_case{"debug_dropped_at_7", 7, LOG_DEBUG "DEBUG: x\n", {}, 0},
        level_case{"info_written_at_7", 7, LOG_INFO "up %u\n",
                   {"EFI stub: ", "up 2\\u{000D}\\u{000A}"}, 5},
        level_case{"warning_dropped_at_4", 4, LOG_WARNING "WARNING: w\n", {}, 0},
        level_case{"error_written_at_4", 4, LOG_ERROR "ERROR: e\n",
                   {"EFI stub: ", "ERROR: e\\u{000D}\\u{000A}"}, 9},
        level_case{"level_0_written_at_4", 4, "\x01" "0" "x", {"EFI stub: ", "x"}, 1},
        level_case{"debug_written_at_10", 10, LOG_DEBUG "DEBUG: d",
                   {"EFI stub: ", "DEBUG: d"}, 8},
        level_case{"no_level_at_4", 4, "Modes 0-%u\n", {"Modes 0-2\\u{000D}\\u{000A}"}, 10},
        level_case{"no_level_at_7", 7, "Modes 0-%u\n", {"Modes 0-2\\u{000D}\\u{000A}"}, 10},
        level_case{"no_level_at_10", 10, "Modes 0-%u\n", {"Modes 0-2\\u{000D}\\u{000A}"}, 10},
        level_case{"continuation_has_no_prefix", 4, LOG_CONTINUATION "more %u", {"more 2"}, 6},
        level_case{"digit_8_is_not_a_level", 4, "\x01" "8x", {"\\u{0001}8x"}, 3},
        level_case{"prefix_byte_alone", 4, "\x01", {"\\u{0001}"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(log_message_test, text_of_255_bytes_is_written_whole) {
  const std::string text(255, 't');
  EXPECT_EQ(log_message("%s", text.c_str()), 255);
  EXPECT_EQ(m.console_text(), std::u16string(255, u't'));
}

TEST_F(log_message_test, longer_text_is_cut_and_followed_by_the_notice) {
  const std::string text(256, 't');
  // One byte over the limit: the call returns -1 instead of a length, and the first 255 bytes are
  // still written before the notice.
  EXPECT_EQ(log_message(LOG_ERROR "%s", text.c_str()), -1);
  const call_texts w = texts();
  ASSERT_EQ(w.size(), 5u);  // prefix, 126 + 126 + 3 units, notice
  EXPECT_EQ(w.front(), "EFI stub: ");
  EXPECT_EQ(w.back(), "[Message truncated]\\u{000D}\\u{000A}");
  EXPECT_EQ(m.console_text(),
            u"EFI stub: " + std::u16string(255, u't') + u"[Message truncated]\r\n");
}

TEST_F(log_message_test, dropped_message_makes_no_call) {
  EXPECT_EQ(log_message(LOG_DEBUG "DEBUG: %s\n", "x"), 0);
  EXPECT_EQ(m.calls(sim::service::output_string), 0u);
}

}  // namespace
