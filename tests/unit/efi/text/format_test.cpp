/*
 * Checks the formatter against one table of calls with known results, and its digit and
 * field-number helpers on their own. Each table entry binds its arguments into a closure that
 * takes only a buffer and a size, so the same call can be repeated: first to measure and format
 * the whole text, then at each buffer size from zero up to the full text plus its terminator.
 * Separate tests cover the exact bytes left after a cut, saturating lengths, and decimal output
 * compared with snprintf.
 */
#include "efi/text/format.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// One formatting call with its arguments bound; run(buffer, size) formats.
struct format_case {
  const char* format;
  // The complete output without its terminator. A std::string can hold a zero byte inside the
  // text, which %c with 0 produces.
  std::string expected;
  // The text holds UTF-8 made from UTF-16: a cut never splits a character.
  bool whole_characters;
  std::function<int32_t(char*, uint32_t)> run;
};

// Arguments are captured by value, so arrays decay to pointers and the data behind them must
// outlive the case; string literals and the namespace-scope arrays do. The deduced types are what
// the variadic call passes on, so an argument for %lld has to be written as a 64-bit value in the
// table.
template <typename... Args>
format_case text(std::string expected, const char* format, Args... args) {
  return {format, std::move(expected), false,
          [=](char* buffer, uint32_t size) { return format_into(buffer, size, format, args...); }};
}

template <typename... Args>
format_case utf8(std::string expected, const char* format, Args... args) {
  format_case c = text(std::move(expected), format, args...);
  c.whole_characters = true;
  return c;
}

// Typed null pointers make the deduced argument a string pointer, which %s and %ls read, rather
// than std::nullptr_t.
const char* const null_string = nullptr;
const char16_t* const null_utf16 = nullptr;
void* pointer(uintptr_t value) { return reinterpret_cast<void*>(value); }

const char16_t e_acute_a[] = {0x00E9, 0x0041, 0};
const char16_t a_e_acute[] = {0x0041, 0x00E9, 0};
const char16_t grinning[] = {0xD83D, 0xDE00, 0};  // U+1F600
// An unpaired surrogate is expected to become U+FFFD while the unit after it is still converted:
// D800 0041 gives EF BF BD 41.
const char16_t lone_high_then_a[] = {0xD800, 0x0041, 0};
const char16_t lone_low[] = {0xDC00, 0};
const char16_t lone_high[] = {0xD800, 0};
// Values on both sides of each change in encoded length: 007F takes one byte, 0080 and 07FF two,
// 0800 and FFFF three, and the pair DBFF DFFF is U+10FFFF in four.
const char16_t utf8_boundaries[] = {0x007F, 0x0080, 0x07FF, 0x0800, 0xFFFF, 0xDBFF, 0xDFFF, 0};
// Characters of 1, 2, 3, 4 and 1 bytes. A precision of 9 bytes stops after 6, because the
// four-byte character would reach 10.
const char16_t mixed[] = {u'x', 0x00E9, 0x20AC, 0xD83D, 0xDE00, u'y', 0};

// Shared by the whole-text test and the buffer-size test, so an entry added here runs in both.
// Keep entries short: the second test formats each one at every size up to its length plus one.
const std::vector<format_case>& cases() {
  // clang-format off
  static const std::vector<format_case> all = {
      // Plain text and literal percent signs.
      text("abc", "abc"),
      text("", ""),
      text("100%", "100%%"),
      text("a%b", "a%%b"),
      text("\x01\x80\xff", "\x01\x80\xff"),

      // Signed decimal and its flags.
      text("0", "%d", 0),
      text("-1", "%d", -1),
      text("42", "%i", 42),
      text("2147483647", "%d", INT32_MAX),
      text("-2147483648", "%d", INT32_MIN),
      text("-0042", "%05d", -42),
      text("+5", "%+d", 5),
      text(" 5", "% d", 5),
      text("+5", "%+ d", 5),
      text("+5", "% +d", 5),
      text("-5", "%+d", -5),
      text("+0", "%+d", 0),
      text("7    |", "%-5d|", 7),
      text("   42", "%5d", 42),
      text("  -42", "%5d", -42),
      text("42", "%1d", 42),
      text("", "%.0d", 0),
      text("     ", "%5.0d", 0),
      text("+", "%+.0d", 0),
      text("  007", "%5.3d", 7),
      text(" -007", "%5.3d", -7),
      text("     007", "%08.3d", 7),
      text("7       ", "%-08d", 7),
      text("7       ", "%0-8d", 7),
      text("00000", "%05d", 0),
      text("+0042", "%+05d", 42),
      text(" 0042", "% 05d", 42),
      text("42", "%#d", 42),
      text("", "%.d", 0),  // a '.' without digits is precision 0
      text("5", "%.d", 5),

      // Unsigned, octal, hexadecimal.
      text("4294967295", "%u", UINT32_MAX),
      text("5", "%+u", 5u),
      text("5", "% u", 5u),
      text("5", "% x", 5u),
      text("10", "%o", 8u),
      text("010", "%#o", 8u),
      text("0", "%#o", 0u),
      text("0", "%#.0o", 0u),
      text("0010", "%#.4o", 8u),
      text("  010", "%#5o", 8u),
      text("37777777777", "%o", UINT32_MAX),
      text("deadbeef", "%x", 0xDEADBEEFu),
      text("DEADBEEF", "%X", 0xDEADBEEFu),
      text("0xff", "%#x", 255u),
      text("0XFF", "%#X", 255u),
      text("0x0", "%#x", 0u),
      text("", "%#.0x", 0u),
      text("0x00001f", "%#08x", 31u),
      text("  0x1", "%#5x", 1u),
      text("0x1   ", "%#-6x", 1u),
      text("0x0001", "%#.4x", 1u),
      text("0", "%x", 0u),
      text("", "%.0x", 0u),

      // Pointers: eight digits, no prefix unless '#'.
      text("00001234", "%p", pointer(4660)),
      text("0x00001234", "%#p", pointer(4660)),
      text("    00001234", "%12p", pointer(4660)),
      text("000000001234", "%012p", pointer(4660)),
      text("0x0000001234", "%#012p", pointer(4660)),
      text("00001234    |", "%-12p|", pointer(4660)),
      text("0012", "%.4p", pointer(0x12)),
      text("", "%.0p", pointer(0)),
      text("00000000", "%p", pointer(0)),
      text("ffffffff", "%p", pointer(0xFFFFFFFF)),
      text("00001234 5", "%llp %d", pointer(4660), 5),
#if UINTPTR_MAX > 0xFFFFFFFF
      text("23456789", "%p", pointer(0x123456789)),
#endif

      // Length modifiers.
      text("255", "%hhu", 511),
      text("-128", "%hhd", 128),
      text("-1 7", "%hhd %d", 0x1FF, 7),
      text("34", "%hhx", 4660),
      text("-32768", "%hd", 98304),
      text("32768", "%hu", 98304),
      text("ffff", "%hx", -1),
      text("-1", "%ld", -1),
      text("4294967295", "%lu", -1),
      text("18446744073709551615", "%llu", UINT64_MAX),
      text("-9223372036854775808", "%lld", INT64_MIN),
      text("9223372036854775807", "%lld", INT64_MAX),
      text("1777777777777777777777", "%llo", UINT64_MAX),
      text("01777777777777777777777", "%#llo", UINT64_MAX),
      text("ffffffffffffffff", "%llx", UINT64_MAX),
      text("0X123456789ABCDEF0", "%#llX", uint64_t{0x123456789ABCDEF0}),
      text("1 1099511627776 2", "%d %lld %d", 1, int64_t{1} << 40, 2),
      text("4294967296 -1", "%llu %d", uint64_t{1} << 32, -1),

      // Widths and precisions from arguments.
      text("7   ", "%*d", -4, 7),
      text("   7", "%*d", 4, 7),
      text("42   ", "%0*d", -5, 42),
      text("00042", "%0*d", 5, 42),
      text("0", "%.*d", -1, 0),
      text("00042", "%05.*d", -1, 42),
      text("   42", "%05.*d", 0, 42),
      text("   007", "%*.*d", 6, 3, 7),
      text("abc", "%.*s", -1, "abc"),
      text("ab", "%.*s", 2, "abc"),
      text("x  |", "%-*s|", 3, "x"),

      // Byte strings and characters.
      text("hello", "%s", "hello"),
      text("(null)", "%s", null_string),
      text("", "%.5s", null_string),
      text("(null)", "%.6s", null_string),
      text("  (null)", "%8s", null_string),
      text("abc", "%.3s", "abcdef"),
      text("   ab", "%05s", "ab"),
      text("   ab", "%5.2s", "abc"),
      text("ab   ", "%-5.2s", "abc"),
      text("x", "%+ #s", "x"),
      text("\xc3\xa9", "%s", "\xc3\xa9"),
      text("a\0b"s, "a%cb", 0),
      text("A", "%c", 321),
      text("  x", "%3c", 'x'),
      text("x  |", "%-3c|", 'x'),
      text("x", "%.0c", 'x'),

      // UTF-16 text.
      utf8("ab", "a%lcb", 0),
      utf8("A", "%lc", 'A'),
      utf8("\xc3\xa9", "%.1lc", 0x00E9),
      utf8("\xe2\x82\xac", "%lc", 0x20AC),
      utf8("\xe2\x82\xac", "%lc", 0x120AC),  // only the low 16 bits
      utf8("\xef\xbf\xbd", "%lc", 0xD800),
      utf8("  \xc3\xa9", "%4lc", 0x00E9),
      utf8("\xc3\xa9" "A", "%ls", e_acute_a),
      utf8("\xc3\xa9", "%.2ls", e_acute_a),
      utf8("", "%.1ls", e_acute_a),
      utf8("\xf0\x9f\x98\x80", "%ls", grinning),
      utf8("", "%.3ls", grinning),
      utf8("\xf0\x9f\x98\x80", "%.4ls", grinning),
      utf8("\xef\xbf\xbd" "A", "%ls", lone_high_then_a),
      utf8("\xef\xbf\xbd", "%ls", lone_low),
      utf8("\xef\xbf\xbd", "%ls", lone_high),
      utf8("", "%.*ls", 3, lone_high_then_a),
      utf8("\xef\xbf\xbd" "A", "%.*ls", 4, lone_high_then_a),
      utf8("\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf4\x8f\xbf\xbf", "%ls",
           utf8_boundaries),
      utf8("x\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80y", "%ls", mixed),
      utf8("x\xc3\xa9\xe2\x82\xac", "%.9ls", mixed),
      utf8("(null)", "%ls", null_utf16),
      utf8("", "%.3ls", null_utf16),
      utf8("   \xc3\xa9" "A|", "%6ls|", e_acute_a),
      utf8("\xc3\xa9" "A   |", "%-6ls|", e_acute_a),
      utf8("[\xc3\xa9" "A] [\xe2\x82\xac]", "[%ls] [%lc]", e_acute_a, 0x20AC),

      // Conversions that end the text, taking no further argument.
      text("", "%zu", 5u),
      text("x", "x%f", 1.0),
      text("", "%n", nullptr),
      text("x", "x%"),
      text("x", "x%-5"),
      text("ab", "ab%qcd"),
      text("a", "a%5%b"),
      text("a", "a%jd", 1),
      text("a", "a%td", 1),
      text("a0", "a%lld%", int64_t{0}),
      text("1", "%d%hld", 1, 2),
  };
  // clang-format on
  return all;
}

// Formats in two passes. The first has no buffer and yields the length; the second gets exactly
// that length plus one byte, filled with 0xAA so that a final zero must have come from the
// formatter.
std::string formatted(const format_case& c) {
  int32_t length = c.run(nullptr, 0);
  std::string buffer(static_cast<size_t>(length) + 1, '\xaa');
  EXPECT_EQ(c.run(buffer.data(), static_cast<uint32_t>(buffer.size())), length);
  EXPECT_EQ(buffer.back(), '\0');
  buffer.pop_back();
  return buffer;
}

TEST(format_into, formats_every_case) {
  for (const format_case& c : cases()) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(formatted(c), c.expected);
    EXPECT_EQ(c.run(nullptr, 0), static_cast<int32_t>(c.expected.size()));
  }
}

// The bytes of a UTF-8 character that begins with lead.
size_t character_length(unsigned char lead) {
  // Expects a lead byte, tested from the longest form down: 0xE2 is below 0xF0 but not below 0xE0,
  // so the answer is 3. A continuation byte would count as 1, so callers must step from lead to
  // lead.
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// What a buffer of size bytes holds: the text up to the first character that
// does not fit, then a 0 byte (a character of two or more bytes fits only
// when it ends before the last byte; with plain bytes the cut is anywhere).
std::string expected_cut(const format_case& c, uint32_t size) {
  // size must be at least 1, because size - 1 is unsigned and would wrap at 0.
  const std::string& full = c.expected;
  size_t end = 0;
  while (end < full.size()) {
    size_t length = c.whole_characters ? character_length(full[end]) : 1;
    // size - 1 leaves room for the terminator. For A followed by a two-byte character and size 3,
    // A ends at 1, then 1 + 2 exceeds 2, so the cut comes after A.
    if (length == 1 ? end >= size - 1 : end + length > size - 1) break;
    end += length;
  }
  return full.substr(0, end) + '\0';
}

TEST(format_into, every_buffer_size_cuts_the_text_and_keeps_the_full_length) {
  constexpr size_t guard = 16;
  for (const format_case& c : cases()) {
    SCOPED_TRACE(c.format);
    const uint32_t full = static_cast<uint32_t>(c.expected.size());
    // full + 1 is the smallest size that holds the text and its terminator, so the last round
    // checks an uncut result.
    for (uint32_t size = 0; size <= full + 1; size++) {
      SCOPED_TRACE("size " + std::to_string(size));
      // The formatter is told only size, so a change in the 16 bytes after it reveals an overrun.
      std::string buffer(size + guard, '\xaa');
      ASSERT_EQ(c.run(buffer.data(), size), static_cast<int32_t>(full));
      EXPECT_EQ(buffer.substr(size), std::string(guard, '\xaa')) << "written at or past the size";
      if (size == 0) continue;
      std::string want = expected_cut(c, size);
      EXPECT_EQ(buffer.substr(0, want.size()), want);
    }
  }
}

TEST(format_into, size_zero_writes_nothing) {
  char byte = 'q';
  EXPECT_EQ(format_into(&byte, 0, "abc%d", 12345), 8);
  EXPECT_EQ(byte, 'q');
}

TEST(format_into, abc_into_three_bytes) {
  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(format_into(buffer, 3, "abc"), 3);
  EXPECT_EQ(std::string(buffer, 4), "ab\0x"s);
}

TEST(format_into, utf16_character_that_does_not_fit_leaves_a_zero_byte) {
  char buffer[5];
  memset(buffer, 'x', sizeof buffer);
  // A fills byte 0. The two-byte character would need bytes 1 and 2, but byte 2 is for the
  // terminator, so byte 1 becomes zero as well. The length still counts all 3 bytes.
  EXPECT_EQ(format_into(buffer, 3, "%ls", a_e_acute), 3);
  EXPECT_EQ(std::string(buffer, 5), "A\0\0xx"s);

  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(format_into(buffer, 4, "%ls", a_e_acute), 3);
  EXPECT_EQ(std::string(buffer, 5), "A\xc3\xa9\0x"s);

  // The other bytes of the refused character are not touched.
  const char16_t a_euro[] = {0x0041, 0x20AC, 0};
  memset(buffer, 'x', sizeof buffer);
  // The refused three-byte character zeroes byte 1 and leaves byte 2 as x; byte 3 is the
  // terminator. The Z is not moved forward into the gap, yet it counts towards the length: 1 + 3 +
  // 1 is 5.
  EXPECT_EQ(format_into(buffer, 4, "%lsZ", a_euro), 5);
  EXPECT_EQ(std::string(buffer, 5), "A\0x\0x"s);
}

TEST(format_into, huge_widths_are_counted_not_looped_over_the_buffer) {
  char buffer[8];
  EXPECT_EQ(format_into(buffer, sizeof buffer, "%1000000000d", 1), 1000000000);
  EXPECT_EQ(std::string(buffer), "       ");
  // The length saturates instead of wrapping negative.
  EXPECT_EQ(format_into(buffer, sizeof buffer, "%2000000000d%2000000000d", 1, 2), INT32_MAX);
  EXPECT_EQ(format_into(buffer, sizeof buffer, "%.2147483647d", 1), INT32_MAX);
}

TEST(format_into, width_digits_wrap_without_a_test) {
  // 4294967295 wraps to -1: a negative width left-justifies with magnitude 1.
  char buffer[8];
  // With a magnitude of 1 the digit already fills the field, so the length is 2: the digit and the
  // bar.
  EXPECT_EQ(format_into(buffer, sizeof buffer, "%4294967295d|", 5), 2);
  EXPECT_EQ(std::string(buffer), "5|");
}

TEST(format_into, decimal_matches_the_c_library) {
  std::vector<uint64_t> values;
  for (int bit = 0; bit < 64; bit++) {
    uint64_t power = uint64_t{1} << bit;
    values.insert(values.end(), {power - 1, power, power + 1});
  }
  // Powers of ten are where the digit count changes. The bound keeps ten * 10 from overflowing:
  // the last round uses 10^18, and 10^19 is above UINT64_MAX / 10 and ends the loop.
  for (uint64_t ten = 1; ten <= UINT64_MAX / 10; ten *= 10) {
    values.insert(values.end(), {ten - 1, ten, ten + 1, ten * 9, ten * 10 - 1});
  }
  std::mt19937_64 random(1);
  for (int i = 0; i < 20000; i++) {
    uint64_t v = random();
    // Shifting by 0 to 63 bits spreads the values over short and long numbers; unshifted ones
    // would mostly have 19 or 20 digits.
    values.push_back(v >> (i % 64));
  }
  for (uint64_t v : values) {
    char want[32];
    char got[32];
    snprintf(want, sizeof want, "%llu", static_cast<unsigned long long>(v));
    ASSERT_EQ(format_into(got, sizeof got, "%llu", v), static_cast<int32_t>(strlen(want)));
    ASSERT_STREQ(got, want) << v;
    snprintf(want, sizeof want, "%lld", static_cast<long long>(v));
    // The same 64 bits are now read as signed, so values from 2^63 up cover negative output.
    format_into(got, sizeof got, "%lld", v);
    ASSERT_STREQ(got, want) << v;
  }
}

TEST(put_four_digits, writes_every_value_with_leading_zeros) {
  for (uint32_t v = 0; v < 10000; v++) {
    // The function gets a pointer one past the last digit and fills the four bytes before it. The
    // z sits at that pointer, so a changed z means it wrote too far.
    char digits[5] = {0, 0, 0, 0, 'z'};
    put_four_digits(digits + 4, v);
    char want[8];
    snprintf(want, sizeof want, "%04u", v);
    ASSERT_EQ(std::string(digits, 5), std::string(want) + "z") << v;
  }
}

TEST(split_four_digits, divides_by_ten_thousand_up_to_its_limit) {
  // Checks both results of a split: the low four digits written before the pointer and the
  // quotient returned, so 12345678 gives 5678 and 1234. A failed ASSERT leaves only this lambda,
  // and the loops below carry on.
  auto check = [](uint32_t v) {
    char digits[4];
    uint32_t quotient = split_four_digits(digits + 4, v);
    char want[8];
    snprintf(want, sizeof want, "%04u", v % 10000);
    ASSERT_EQ(quotient, v / 10000) << v;
    ASSERT_EQ(std::string(digits, 4), want) << v;
  };
  // 7919 shares no factor with 10000, so this stride through the range keeps varying the low four
  // digits instead of repeating a few values.
  for (uint32_t v = 0; v < 1128862040u - 7919; v += 7919) check(v);
  for (uint32_t v = 1128862040u - 200000; v < 1128862040u; v++) check(v);
  check(1125520955u);  // the largest group of the decimal conversion
}

// Supplies the va_list that read_field_number takes by address. Arguments consumed there are
// therefore gone here too, and the next va_arg must find the 99 placed last. Another value means
// that a star took the wrong number of arguments or that plain digits took one.
int32_t read_field(const char** cursor, ...) {
  va_list args;
  va_start(args, cursor);
  int32_t value = read_field_number(cursor, &args);
  int32_t next = va_arg(args, int32_t);
  va_end(args);
  EXPECT_EQ(next, 99) << "argument list not left at the next argument";
  return value;
}

TEST(read_field_number, reads_digits_a_star_or_nothing) {
  struct {
    const char* text;
    int32_t value;
    size_t consumed;
    int32_t star_argument;
  } cases[] = {
      {"123d", 123, 3, 0},
      {"0", 0, 1, 0},
      {"d", 0, 0, 0},
      {"", 0, 0, 0},
      {"*d", -4, 1, -4},
      {"*5", 7, 1, 7},
      {"2147483648", INT32_MIN, 10, 0},  // no overflow test
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const char* cursor = c.text;
    int32_t value =
        c.text[0] == '*' ? read_field(&cursor, c.star_argument, 99) : read_field(&cursor, 99);
    EXPECT_EQ(value, c.value);
    // Checks how far the cursor moved: *5 stops after the star and leaves the 5 unread.
    EXPECT_EQ(static_cast<size_t>(cursor - c.text), c.consumed);
  }
}

TEST(hex_digits, are_upper_case_and_lower_with_0x20) {
  EXPECT_EQ(std::string(hex_digits, 16), "0123456789ABCDEF");
  for (char digit : std::string(hex_digits, 16)) {
    // Setting bit 0x20 turns A (0x41) into a (0x61), while 0 to 9 (0x30 to 0x39) already have it
    // and do not change, so one table can serve both cases.
    EXPECT_EQ(digit | 0x20, tolower(digit));
  }
}

}  // namespace
