/*
 * Tests the byte classes and the scanners for command-line text: blanks, parameters, comma lists,
 * numbers, size suffixes and integer lists. Most tests walk a table of inputs. Where a scanner
 * reports its stopping point, the test checks that as well as the result, usually as the distance
 * from the start of the text. The tests share no state, so they can run in any order.
 */
#include "efi/cmdline/text_scan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "efi/cmdline/number_parse.h"

using namespace std::string_literals;

namespace {

// The classes of one byte value, from the membership lists of ISO 8859-1.
uint8_t iso_8859_1_classes(unsigned c) {
  uint8_t classes = 0;
  // 0xD7 and 0xF7, the multiplication and division signs, lie inside the letter ranges and are
  // left out here; they count as punctuation below.
  bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
  bool lower = (c >= 'a' && c <= 'z') || (c >= 0xDF && c != 0xF7);
  bool digit = c >= '0' && c <= '9';
  if (upper) classes |= char_class_upper;
  if (lower) classes |= char_class_lower;
  if (digit) classes |= char_class_digit;
  // Bytes 0x80 to 0x9F match no test here or below and keep class 0.
  if (c <= 0x1F || c == 0x7F) classes |= char_class_control;
  if ((c >= 0x21 && c <= 0x7E && !upper && !lower && !digit) || (c >= 0xA1 && c <= 0xBF) ||
      c == 0xD7 || c == 0xF7) {
    classes |= char_class_punct;
  }
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0) classes |= char_class_space;
  if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) classes |= char_class_hex_letter;
  if (c == 0x20 || c == 0xA0) classes |= char_class_hard_space;
  return classes;
}

TEST(char_class_table, follows_iso_8859_1) {
  for (unsigned c = 0; c < 256; c++) {
    EXPECT_EQ(char_class_table[c], iso_8859_1_classes(c)) << "byte " << c;
  }
}

TEST(skip_blanks, stops_at_the_first_non_blank_or_the_end) {
  char text[] = " \t\n\v\f\r\xa0x ";
  EXPECT_EQ(skip_blanks(text), text + 7);
  char blanks[] = "  ";
  EXPECT_EQ(skip_blanks(blanks), blanks + 2);
  const char* none = "x";
  EXPECT_EQ(skip_blanks(none), none);
}

struct split_result {
  std::string name;
  std::optional<std::string> value;
  std::string rest;
};

split_result split(const std::string& input) {
  // The split cuts the text in place, so it gets a writable copy, and the results are copied out
  // before that goes away.
  std::string buffer = input;
  char* name = nullptr;
  // Starts as a non-null address, so a null afterwards can only have been stored by the call.
  char* value = reinterpret_cast<char*>(1);
  char* rest = split_next_param(buffer.data(), &name, &value);
  EXPECT_GE(rest, buffer.data());
  EXPECT_LE(rest, buffer.data() + buffer.size());
  return {name, value ? std::optional<std::string>(value) : std::nullopt, rest};
}

// An = at the very start does not separate, so "=a=b" splits into "=a" and "b". Quotes keep blanks
// inside a parameter but are dropped only around a whole parameter or value, so a"b c"d keeps its
// own. The literal with 0xA0 is in two pieces because a b right after it would be read as part of
// the hex escape.
TEST(split_next_param, cuts_names_values_and_quotes) {
  const struct {
    std::string input;
    std::string name;
    std::optional<std::string> value;
    std::string rest;
  } cases[] = {
      {"quiet", "quiet", std::nullopt, ""},
      {"quiet  noinitrd", "quiet", std::nullopt, "noinitrd"},
      {"a=b c", "a", "b", "c"},
      {"a=", "a", "", ""},
      {"a= b", "a", "", "b"},
      {"=a=b", "=a", "b", ""},
      {"=", "=", std::nullopt, ""},
      {"a=b=c", "a", "b=c", ""},
      {"a=\"b c\" d", "a", "b c", "d"},
      {"\"a=b c\" d", "a", "b c", "d"},
      {"a=b\"", "a", "b\"", ""},
      {"a=\"", "a", "", ""},
      {"\"\"", "", std::nullopt, ""},
      {"\"", "", std::nullopt, ""},
      {"\"quiet\"", "quiet", std::nullopt, ""},
      {"a\"b c\"d e", "a\"b c\"d", std::nullopt, "e"},
      {"\"a\"b", "a\"b", std::nullopt, ""},
      {"\"a b", "a b", std::nullopt, ""},  // an unclosed quote runs to the end
      {"a=\"b", "a", "b", ""},
      {"\"debug, novamap\"", "debug, novamap", std::nullopt, ""},
      {"efi=\"debug, novamap\" x", "efi", "debug, novamap", "x"},
      {"a\xc3\xa0"
       "b",
       "a\xc3", std::nullopt, "b"},  // 0xA0 is a blank
      {"quiet\r", "quiet", std::nullopt, ""},
      {"x\tb", "x", std::nullopt, "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    split_result r = split(c.input);
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.rest, c.rest);
  }
}

// Items are compared with their blanks, so " debug" is no match. The empty word matches only an
// empty item: "a,,b" has one between its commas, "a,b" has none.
TEST(list_has_word, matches_whole_items_only) {
  const struct {
    const char* list;
    const char* word;
    int found;
  } cases[] = {
      {",,debug,", "debug", 1},
      {"novamap,debug", "debug", 1},
      {"debug", "debug", 1},
      {"debugx", "debug", 0},
      {"xdebug", "debug", 0},
      {"", "debug", 0},
      {"deb", "debug", 0},
      {"deb,ug", "debug", 0},
      {" debug", "debug", 0},
      {"no_disable_early_pci_dma", "disable_early_pci_dma", 0},
      {"disable_early_pci_dma,no_disable_early_pci_dma", "no_disable_early_pci_dma", 1},
      {"a,,b", "", 1},
      {"a,b", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.word);
    EXPECT_EQ(list_has_word(c.list, c.word), c.found);
  }
}

// Base 0 picks the base from the text: 0x before a hexadecimal digit means 16, another leading 0
// means 8, anything else 10. So "0xg" is an octal 0 with one byte read, and "09" stops before the
// 9. With base 16 given, the 0x is skipped even if no digit follows. In base 8, "778" gives 7 * 8
// + 7 = 63.
TEST(parse_unsigned, reads_in_the_requested_base) {
  const struct {
    const char* text;
    uint32_t base;
    uint64_t value;
    size_t consumed;
  } cases[] = {
      {"0x1f", 0, 31, 4},
      {"0X1F", 0, 31, 4},
      {"0xg", 0, 0, 1},
      {"0x", 0, 0, 1},
      {"017", 0, 15, 3},
      {"09", 0, 0, 1},
      {"0", 0, 0, 1},
      {"123abc", 0, 123, 3},
      {"", 0, 0, 0},
      {"x", 0, 0, 0},
      {"-1", 0, 0, 0},
      {"0x", 16, 0, 2},
      {"0xff", 16, 255, 4},
      {"ff", 16, 255, 2},
      {"0XaBc", 16, 0xABC, 5},
      {"0x1f", 10, 0, 1},
      {"18446744073709551617", 10, 1, 20},  // 2^64 + 1 wraps
      {"18446744073709551615", 10, UINT64_MAX, 20},
      {"777", 8, 511, 3},
      {"778", 8, 63, 2},
      {"1012", 2, 5, 3},
      {"zz", 36, 0, 0},  // only digits and a to f are digits at all
      {"fg", 36, 15, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " base " + std::to_string(c.base));
    const char* end = nullptr;
    EXPECT_EQ(parse_unsigned(c.text, &end, c.base), c.value);
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed);
    EXPECT_EQ(parse_unsigned(c.text, nullptr, c.base), c.value);
  }
}

// 4294967295 has all 32 bits set and so reads as -1. 2147483648 is 2^31, which negated in 32 bits
// keeps its bit pattern, INT32_MIN.
TEST(parse_signed, negates_the_low_32_bits) {
  const char* end = nullptr;
  EXPECT_EQ(parse_signed("-12x", &end, 0), -12);
  EXPECT_EQ(*end, 'x');
  EXPECT_EQ(parse_signed("12", nullptr, 10), 12);
  EXPECT_EQ(parse_signed("4294967295", nullptr, 10), -1);
  EXPECT_EQ(parse_signed("-2147483648", nullptr, 10), INT32_MIN);
  EXPECT_EQ(parse_signed("-0x10", nullptr, 0), -16);
  EXPECT_EQ(parse_signed("-", &end, 0), 0);
}

// Each step from k to E adds 10 bits: 4k is 4 << 10 = 4096. A suffix is consumed even without
// digits, so "k" gives 0 and reads one byte.
TEST(parse_size_suffix, shifts_by_the_suffix) {
  const struct {
    const char* text;
    uint64_t value;
    size_t consumed;
  } cases[] = {
      {"4k", 4096, 2},
      {"4K", 4096, 2},
      {"0x10M", 16u << 20, 5},
      {"2g", uint64_t{2} << 30, 2},
      {"1T", uint64_t{1} << 40, 2},
      {"1p", uint64_t{1} << 50, 2},
      {"1E", uint64_t{1} << 60, 2},
      {"3F", 3, 1},
      {"12", 12, 2},
      {"k", 0, 1},
      {"0x1e", 0x1e, 4},  // the hexadecimal digit e is no suffix
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const char* end = nullptr;
    EXPECT_EQ(parse_size_suffix(c.text, &end), c.value);
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed);
  }
}

// A comma after the number is consumed but a hyphen is not, so "12,3" moves the cursor by 3 and
// "12-3" by 2. A minus without digits is consumed too.
TEST(read_int_item, classifies_what_follows_the_number) {
  const struct {
    const char* text;
    int result;
    int32_t value;
    size_t consumed;
  } cases[] = {
      {"12", int_item_last, 12, 2},    {"12,3", int_item_comma, 12, 3},
      {"12-3", int_item_range, 12, 2}, {"12x", int_item_last, 12, 2},
      {"-5,", int_item_comma, -5, 3},  {"0x10", int_item_last, 16, 4},
      {"x", int_item_none, 0, 0},      {"-x", int_item_none, 0, 1},
      {"", int_item_none, 77, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const char* cursor = c.text;
    // 77 shows whether a value was stored: empty text leaves it, while "x" stores 0.
    int32_t value = 77;
    EXPECT_EQ(read_int_item(&cursor, &value), c.result);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(static_cast<size_t>(cursor - c.text), c.consumed);
    cursor = c.text;
    EXPECT_EQ(read_int_item(&cursor, nullptr), c.result);
  }
  EXPECT_EQ(read_int_item(nullptr, nullptr), int_item_none);
  const char* null_text = nullptr;
  EXPECT_EQ(read_int_item(&null_text, nullptr), int_item_none);
}

// values[0] takes a slot, so count 3 leaves room for two items and "1,2,3" stops after its second
// comma. "1-10" with count 3 stores 1 and 2 yet gives 9 in values[0], so that number can exceed
// the items stored.
TEST(read_int_list, reads_items_and_ranges) {
  const struct {
    const char* text;
    int32_t count;
    std::vector<int32_t> values;  // values[0] is the count read
    size_t consumed;
  } cases[] = {
      {"1-4", 5, {4, 1, 2, 3, 4}, 3},
      {"5-5,6", 5, {2, 5, 6}, 5},
      {"5-3,1", 5, {0, 5}, 2},
      {"1-10", 3, {9, 1, 2}, 2},
      {"1,2,3", 5, {3, 1, 2, 3}, 5},
      {"1,2,3", 3, {2, 1, 2}, 4},
      {"1,x", 5, {1, 1}, 2},
      {"-1,-2", 5, {2, -1, -2}, 5},
      {"", 5, {0}, 0},
      {"7", 1, {0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " count " + std::to_string(c.count));
    std::vector<int32_t> values(static_cast<size_t>(c.count) + 1, -99);  // one guard slot
    const char* end = read_int_list(c.text, c.count, values.data());
    // Must come before resize(), which drops the guard slot along with the slots the row does not
    // describe.
    EXPECT_EQ(values.back(), -99) << "stored at values[count]";
    values.resize(c.values.size());
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed);
  }
}

TEST(read_int_list, count_zero_only_counts) {
  int32_t value = -99;
  // With count 0 one number is enough room: 1-4 counts as four items and 9 as the fifth.
  read_int_list("1-4,9", 0, &value);
  EXPECT_EQ(value, 5);
  read_int_list("1,2,3", 0, &value);
  EXPECT_EQ(value, 3);
}

}  // namespace
