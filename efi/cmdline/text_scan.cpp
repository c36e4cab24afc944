// Character classes and the small scanners of the command-line parser.
#include "efi/cmdline/text_scan.h"

#include <string.h>

namespace {
// One-letter names keep a table row of 16 entries on one line. Classes combine by OR, so 'A'
// (0x41) is U|X, and an entry of 0 belongs to no class.
constexpr uint8_t U = char_class_upper;
constexpr uint8_t L = char_class_lower;
constexpr uint8_t D = char_class_digit;
constexpr uint8_t C = char_class_control;
constexpr uint8_t P = char_class_punct;
constexpr uint8_t S = char_class_space;
constexpr uint8_t X = char_class_hex_letter;
constexpr uint8_t H = char_class_hard_space;
}  // namespace

// clang-format off
const uint8_t char_class_table[256] = {
    C, C, C, C, C, C, C, C, C, C|S, C|S, C|S, C|S, C|S, C, C,  // 00
    C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C,  // 10
    S|H, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P,  // 20
    D, D, D, D, D, D, D, D, D, D, P, P, P, P, P, P,  // 30
    P, U|X, U|X, U|X, U|X, U|X, U|X, U, U, U, U, U, U, U, U, U,  // 40
    U, U, U, U, U, U, U, U, U, U, U, P, P, P, P, P,  // 50
    P, L|X, L|X, L|X, L|X, L|X, L|X, L, L, L, L, L, L, L, L, L,  // 60
    L, L, L, L, L, L, L, L, L, L, L, P, P, P, P, C,  // 70
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 80
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 90
    S|H, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P,  // A0
    P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P,  // B0
    U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U,  // C0
    U, U, U, U, U, U, U, P, U, U, U, U, U, U, U, L,  // D0
    L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L,  // E0
    L, L, L, L, L, L, L, P, L, L, L, L, L, L, L, L,  // F0
};
// clang-format on

const char* skip_blanks(const char* text) {
  // The terminator ends the loop without a test of its own, because byte 0 is C without S.
  while (is_blank(*text)) {
    text++;
  }
  return text;
}

char* skip_blanks(char* text) {
  // The cast to const selects the other overload; without it this function would call itself.
  return const_cast<char*>(skip_blanks(static_cast<const char*>(text)));
}

char* split_next_param(char* text, char** name, char** value) {
  bool quoted = false;
  bool started_quoted = false;
  if (*text == '"') {
    text++;
    quoted = true;
    started_quoted = true;
  }

  // The parameter is text[0 .. length - 1]; an '=' at its first byte is part
  // of the name.
  uint32_t length = 0;
  char* equals = nullptr;
  for (; text[length] != 0; length++) {
    char byte = text[length];
    if (!quoted && is_blank(byte)) {
      break;
    }
    // Only the first '=' splits the parameter: a=b=c gives the name a and the value b=c.
    if (byte == '=' && length > 0 && equals == nullptr) {
      equals = text + length;
    }
    // A quote in the middle only switches blank handling and stays in the text; stripping below
    // touches just the ends.
    if (byte == '"') {
      quoted = !quoted;
    }
  }
  char* last = length > 0 ? text + length - 1 : nullptr;

  *name = text;
  *value = nullptr;
  if (equals != nullptr) {
    *equals = 0;
    *value = equals + 1;
    // For root="a b" the length is 10 and last is the closing quote, so the value becomes a b.
    if (**value == '"') {
      (*value)++;
      if (*last == '"') {
        *last = 0;
      }
    }
  }
  // When the value branch has already cleared the closing quote, *last is 0 and this does nothing.
  // last is null for an empty parameter, such as a lone quote.
  if (started_quoted && last != nullptr && *last == '"') {
    *last = 0;
  }

  // Computed from length, since the NULs written above would stop a string scan early. At the end
  // of the text, rest stays on the terminator.
  char* rest = text + length;
  if (*rest != 0) {
    *rest++ = 0;  // the blank that ended the parameter
  }
  return skip_blanks(rest);
}

int list_has_word(const char* list, const char* word) {
  size_t word_length = strlen(word);
  for (;;) {
    // Equal bytes up to word_length mean list has not ended before that index, so reading it is in
    // bounds. The byte there must close the item: ab does not match abc.
    if (strncmp(list, word, word_length) == 0 &&
        (list[word_length] == ',' || list[word_length] == 0)) {
      return 1;
    }
    while (*list != ',') {
      if (*list == 0) {
        return 0;
      }
      list++;
    }
    list++;  // past the item's comma
  }
}
