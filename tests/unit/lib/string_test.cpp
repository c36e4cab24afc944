// The image's memory and string routines, built for the host under other
// names (quarn_memcpy, ...) and checked against the C library.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
// Written out by hand with C linkage, so the names are not mangled and the linker will not notice
// a signature that differs from the definition.
void* quarn_memcpy(void*, const void*, size_t);
void* quarn_memmove(void*, const void*, size_t);
void* quarn_memset(void*, int, size_t);
int quarn_memcmp(const void*, const void*, size_t);
void* quarn_memchr(const void*, int, size_t);
size_t quarn_strlen(const char*);
size_t quarn_strnlen(const char*, size_t);
int quarn_strcmp(const char*, const char*);
int quarn_strncmp(const char*, const char*, size_t);
char* quarn_strrchr(const char*, int);
char* quarn_strstr(const char*, const char*);
}

namespace {

// Buffer size in bytes. With offsets up to 11 it still leaves room for moves of 37 bytes.
constexpr size_t span = 48;

// The step 7 is odd, so values repeat only after 256 bytes. Within a 48-byte buffer each byte is
// unique, and a copy from a wrong offset shows.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

// The C standard fixes only the sign of a memcmp result, so results are reduced to -1, 0 or 1
// before comparing.
int sign(int v) { return (v > 0) - (v < 0); }

// Every offset pair and length inside a small buffer: covers the aligned and
// unaligned paths, overlap in both directions and the byte tails.
TEST(string_routines, memmove_and_memcpy_match_the_c_library) {
  for (size_t from = 0; from < 12; ++from) {
    for (size_t to = 0; to < 12; ++to) {
      // The larger offset sets the limit, which keeps both source and destination inside the
      // buffer: from 11 to 3, n stops at 37.
      for (size_t n = 0; n + std::max(from, to) <= span; ++n) {
        std::vector<uint8_t> ours = pattern(span), theirs = pattern(span);
        EXPECT_EQ(quarn_memmove(ours.data() + to, ours.data() + from, n), ours.data() + to);
        std::memmove(theirs.data() + to, theirs.data() + from, n);
        ASSERT_EQ(ours, theirs) << "memmove from " << from << " to " << to << " n " << n;

        // Source and destination are separate here because memcpy does not allow overlap. The fill
        // 0xee does not occur in the pattern, so a skipped byte shows as well as a stray write.
        std::vector<uint8_t> src = pattern(span), dst(span, 0xee), expected(span, 0xee);
        quarn_memcpy(dst.data() + to, src.data() + from, n);
        std::memcpy(expected.data() + to, src.data() + from, n);
        ASSERT_EQ(dst, expected) << "memcpy from " << from << " to " << to << " n " << n;
      }
    }
  }
}

TEST(string_routines, memset_fills_exactly_the_range_with_the_low_byte) {
  for (size_t at = 0; at < 8; ++at) {
    for (size_t n = 0; n + at <= span; ++n) {
      std::vector<uint8_t> ours(span, 0x11), theirs(span, 0x11);
      // memset uses only the low byte of its int: 0x1a5 must fill with 0xa5, just as the C library
      // call below does.
      quarn_memset(ours.data() + at, 0x1a5, n);
      std::memset(theirs.data() + at, 0xa5, n);
      ASSERT_EQ(ours, theirs) << "at " << at << " n " << n;
    }
  }
}

struct comparison {
  const char* a;
  const char* b;
  size_t n;
  int expected;
};

// clang-format off
const comparison comparisons[] = {
    {"abc", "abc", 3, 0},      {"abc", "abd", 3, -1},     {"abd", "abc", 3, 1},
    {"abc", "abd", 2, 0},      {"abc", "xyz", 0, 0},      {"ab", "abc", 3, -1},
    {"\x80", "\x7f", 1, 1},    {"\x7f", "\xff", 1, -1},   {"a\0x", "a\0y", 3, 0},
};
// clang-format on

TEST(string_routines, strncmp_answers_minus_one_zero_or_one_unsigned) {
  // The exact value is compared, not just the sign. "\x80" against "\x7f" gives 1 only if bytes
  // are unsigned, and "a\0x" equals "a\0y" because comparison ends at the terminator.
  for (const comparison& c : comparisons) {
    EXPECT_EQ(quarn_strncmp(c.a, c.b, c.n), c.expected) << c.a << " / " << c.b << " / " << c.n;
  }
}

TEST(string_routines, strcmp_and_memcmp_compare_unsigned_bytes) {
  EXPECT_EQ(quarn_strcmp("abc", "abc"), 0);
  EXPECT_EQ(quarn_strcmp("ab", "abc"), -1);
  EXPECT_EQ(quarn_strcmp("\xff", "a"), 1);
  const uint8_t x[] = {1, 2, 0x80}, y[] = {1, 2, 0x7f};
  EXPECT_EQ(sign(quarn_memcmp(x, y, 3)), 1);
  EXPECT_EQ(sign(quarn_memcmp(y, x, 3)), -1);
  EXPECT_EQ(quarn_memcmp(x, y, 2), 0);
  EXPECT_EQ(quarn_memcmp(x, y, 0), 0);
}

TEST(string_routines, searches) {
  const char text[] = "memory@0/memory@1";
  // '@' stands at 6 and 15, and the first one must win. The six-byte search below covers 0 to 5
  // and just misses it.
  EXPECT_EQ(quarn_memchr(text, '@', sizeof text), text + 6);
  EXPECT_EQ(quarn_memchr(text, '@', 6), nullptr);
  EXPECT_EQ(quarn_memchr(text, 0x100 + '@', sizeof text), text + 6);  // compares as unsigned char
  EXPECT_EQ(quarn_strrchr(text, '/'), text + 8);
  EXPECT_EQ(quarn_strrchr(text, 'x'), nullptr);
  EXPECT_EQ(quarn_strrchr(text, 0), text + 17);
  EXPECT_EQ(quarn_strstr(text, "memory@1"), text + 9);
  EXPECT_EQ(quarn_strstr(text, "y@2"), nullptr);
  EXPECT_EQ(quarn_strstr(text, ""), text);
  // After 'a' at 0 matches and the next byte does not, the search has to resume at 1, not behind
  // the bytes already compared.
  const char repeat[] = "aab";
  EXPECT_EQ(quarn_strstr(repeat, "ab"), repeat + 1);
  EXPECT_EQ(quarn_strlen(""), 0u);
  EXPECT_EQ(quarn_strlen(text), 17u);
  EXPECT_EQ(quarn_strnlen(text, 5), 5u);
  EXPECT_EQ(quarn_strnlen(text, 100), 17u);
}

}  // namespace
