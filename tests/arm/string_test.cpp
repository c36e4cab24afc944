// The image's memory and string routines on ARM, where their word-at-a-time
// paths meet real alignment (the build forbids unaligned access) and char is
// unsigned. Brief: the full cases are host tests.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "runner/runner.h"

namespace {

constexpr unsigned buffer_bytes = 64;
// With the largest offset, 3, a run ends before byte 43 of 64, so at least 21 guard bytes follow
// it.
constexpr unsigned max_length = 40;
constexpr unsigned char guard = 0xa5;

unsigned char source[buffer_bytes];
unsigned char target[buffer_bytes];

void fill_source() {
  // The step 7 is odd, so all 64 bytes differ and a copy from a wrong offset shows. The guard
  // value occurs only at index 60, beyond the last byte copied, 3 + 39 = 42.
  for (unsigned i = 0; i < buffer_bytes; ++i) source[i] = static_cast<unsigned char>(i * 7 + 1);
}

void fill_target() {
  for (unsigned i = 0; i < buffer_bytes; ++i) target[i] = guard;
}

// Whether target holds want[0..n) at offset and the guard everywhere else.
bool target_holds(unsigned offset, const unsigned char* want, unsigned n) {
  for (unsigned i = 0; i < buffer_bytes; ++i) {
    const bool inside = i >= offset && i < offset + n;
    if (target[i] != (inside ? want[i - offset] : guard)) return false;
  }
  return true;
}

// Every alignment of destination and source, every length up to max_length.
void check_copies() {
  // A failure's index is (d * 4 + s) * 41 + n, printed in hex: 0x100 is 256 = 6 * 41 + 10, so d =
  // 1, s = 2, n = 10.
  unsigned index = 0;
  for (unsigned d = 0; d < 4; ++d) {
    for (unsigned s = 0; s < 4; ++s) {
      for (unsigned n = 0; n <= max_length; ++n, ++index) {
        fill_target();
        check_equal("memcpy result", index,
                    reinterpret_cast<uintptr_t>(memcpy(target + d, source + s, n)),
                    reinterpret_cast<uintptr_t>(target + d));
        check_equal("memcpy bytes", index, target_holds(d, source + s, n), true);
        // Without a fresh guard, memcpy's bytes would let a memmove that does nothing pass.
        fill_target();
        memmove(target + d, source + s, n);
        check_equal("memmove bytes", index, target_holds(d, source + s, n), true);
      }
    }
  }
}

void check_fills() {
  unsigned char want[max_length];
  for (unsigned i = 0; i < max_length; ++i) want[i] = 0x81;
  unsigned index = 0;
  for (unsigned d = 0; d < 4; ++d) {
    for (unsigned n = 0; n <= max_length; ++n, ++index) {
      fill_target();
      memset(target + d, 0x181, n);  // only the low byte counts
      check_equal("memset bytes", index, target_holds(d, want, n), true);
    }
  }
}

// Overlapping moves, both directions, by distances around the word size.
void check_overlapping_moves() {
  unsigned index = 0;
  for (unsigned distance = 1; distance <= 9; ++distance, ++index) {
    for (unsigned i = 0; i < buffer_bytes; ++i) target[i] = static_cast<unsigned char>(i);
    // A plain forward copy would overwrite source bytes before reading them: at distance 1 it
    // would spread byte 0 over the whole run.
    memmove(target + distance, target, 32);  // up
    bool up = true;
    for (unsigned i = 0; i < 32; ++i) up = up && target[distance + i] == i;
    check_equal("memmove up", index, up, true);

    // The move up has changed the pattern, so each byte gets its own index again before the
    // opposite direction, where copying backward would be the mistake.
    for (unsigned i = 0; i < buffer_bytes; ++i) target[i] = static_cast<unsigned char>(i);
    memmove(target, target + distance, 32);  // down
    bool down = true;
    for (unsigned i = 0; i < 32; ++i) down = down && target[i] == distance + i;
    check_equal("memmove down", index, down, true);
  }
}

// The standard fixes only the sign of a comparison's result, so results are reduced to -1, 0 or 1
// before they are compared.
int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

struct comparison {
  const char *a, *b;
  int sign;
};

// Bytes of 0x80 and above compare as unsigned.
// clang-format off
const comparison comparisons[] = {
    {"", "", 0},
    {"abc", "abc", 0},
    {"abc", "abd", -1},
    {"abd", "abc", 1},
    {"ab", "abc", -1},
    {"\x80", "\x7f", 1},
    {"a\xff", "a\x01", 1},
};
// clang-format on

void check_comparisons() {
  unsigned index = 0;
  for (const comparison& c : comparisons) {
    check_equal("strcmp", index, static_cast<uint32_t>(sign(strcmp(c.a, c.b))),
                static_cast<uint32_t>(c.sign));
    // The length takes in a's NUL, so "ab" against "abc" is decided by 0 against 'c'. In every row
    // b is at least as long as a, which keeps the read inside both.
    check_equal("memcmp", index, static_cast<uint32_t>(sign(memcmp(c.a, c.b, strlen(c.a) + 1))),
                static_cast<uint32_t>(c.sign));
    ++index;
  }
  check_equal("strncmp", 0, static_cast<uint32_t>(strncmp("abcX", "abcY", 3)), 0);
}

void check_searches() {
  // The 0xe9 bytes lie at 4 and 8, "three" starts at 10 and the NUL is at 15; the expected results
  // below are these offsets.
  const char text[] = "one \xe9two\xe9 three";
  check_equal("strlen", 0, strlen(text), 15);
  check_equal("strnlen", 0, strnlen(text, 4), 4);
  check_equal("strnlen", 1, strnlen(text, 99), 15);
  check_equal("memchr", 0, reinterpret_cast<uintptr_t>(memchr(text, 0xe9, sizeof text)),
              reinterpret_cast<uintptr_t>(text + 4));
  check_equal("memchr", 1, reinterpret_cast<uintptr_t>(memchr(text, 'x', sizeof text)), 0);
  check_equal("strrchr", 0, reinterpret_cast<uintptr_t>(strrchr(text, 0xe9)),
              reinterpret_cast<uintptr_t>(text + 8));
  // The terminating NUL counts as part of the string, so searching for 0 finds the end, not null.
  check_equal("strrchr", 1, reinterpret_cast<uintptr_t>(strrchr(text, 0)),
              reinterpret_cast<uintptr_t>(text + 15));
  // The 't' of "two" at 5 matches first and fails on its second letter, so the search must go on
  // from there.
  check_equal("strstr", 0, reinterpret_cast<uintptr_t>(strstr(text, "three")),
              reinterpret_cast<uintptr_t>(text + 10));
  check_equal("strstr", 1, reinterpret_cast<uintptr_t>(strstr(text, "four")), 0);
}

}  // namespace

int test_main(const char*) {
  // Must come before check_copies, which would otherwise copy only zeros. A failed check is just
  // recorded, so the later groups still run and the status is settled at the end.
  fill_source();
  check_copies();
  check_fills();
  check_overlapping_moves();
  check_comparisons();
  check_searches();
  print(any_check_failed() ? "string_test: FAILED\n" : "string_test: passed\n");
  return any_check_failed() ? 1 : 0;
}
