// Number readers of the command-line parser.
#include "efi/cmdline/number_parse.h"

#include "efi/cmdline/text_scan.h"

namespace {

bool is_digit_or_hex_letter(char byte) {
  return (char_class_table[static_cast<uint8_t>(byte)] &
          (char_class_digit | char_class_hex_letter)) != 0;
}

// Setting bit 0x20 folds 'X' to 'x'. The second byte is read only after a '0', so an empty string
// is not read past its NUL.
bool begins_with_hex_prefix(const char* text) { return text[0] == '0' && (text[1] | 0x20) == 'x'; }

// The value of a digit or hexadecimal letter.
uint32_t digit_value(char byte) {
  if (byte >= '0' && byte <= '9') {
    return static_cast<uint32_t>(byte - '0');
  }
  // Valid only for a byte that passed is_digit_or_hex_letter: 'F' becomes 'f', and 'f' - 'a' + 10
  // is 15.
  return static_cast<uint32_t>((byte | 0x20) - 'a' + 10);
}

}  // namespace

uint64_t parse_unsigned(const char* text, const char** end, uint32_t base) {
  if (base == 0) {
    // The third byte must be a digit too: "0xg" is read in base 8 instead, giving 0 with the end
    // on the 'x'.
    if (begins_with_hex_prefix(text) && is_digit_or_hex_letter(text[2])) {
      text += 2;
      base = 16;
    } else if (text[0] == '0') {
      base = 8;
    } else {
      base = 10;
    }
  } else if (base == 16 && begins_with_hex_prefix(text)) {
    text += 2;
  }

  uint64_t value = 0;
  // A digit too large for the base ends the number: "089" in base 8 gives 0 and stops at the '8'.
  while (is_digit_or_hex_letter(*text) && digit_value(*text) < base) {
    value = value * base + digit_value(*text);
    text++;
  }
  if (end != nullptr) {
    *end = text;
  }
  return value;
}

int32_t parse_signed(const char* text, const char** end, uint32_t base) {
  if (*text == '-') {
    // Negating in unsigned arithmetic wraps instead of overflowing, so "-2147483648" is read
    // correctly.
    return static_cast<int32_t>(0u - static_cast<uint32_t>(parse_unsigned(text + 1, end, base)));
  }
  return static_cast<int32_t>(static_cast<uint32_t>(parse_unsigned(text, end, base)));
}

int read_int_item(const char** cursor, int32_t* value) {
  if (cursor == nullptr || *cursor == nullptr || **cursor == 0) {
    return int_item_none;
  }
  const char* text = *cursor;
  bool negative = *text == '-';
  if (negative) {
    text++;
  }
  const char* end;
  uint32_t number = static_cast<uint32_t>(parse_unsigned(text, &end, 0));
  if (negative) {
    number = 0u - number;
  }
  if (value != nullptr) {
    *value = static_cast<int32_t>(number);
  }
  *cursor = end;
  // By now the value is 0 and the cursor has passed a lone '-', although no number was found.
  if (end == text) {
    return int_item_none;
  }
  if (*end == ',') {
    *cursor = end + 1;
    return int_item_comma;
  }
  if (*end == '-') {
    return int_item_range;
  }
  return int_item_last;
}

const char* read_int_list(const char* text, int32_t count, int32_t* values) {
  bool count_only = count == 0;
  // Starts at 1 because values[0] is kept for the result.
  int64_t index = 1;  // a range may move it far beyond count
  while (index < count || count_only) {
    int32_t* slot = count_only ? values : values + index;
    int result = read_int_item(&text, slot);
    if (result == int_item_none) {
      break;
    }
    if (result == int_item_range) {
      // a stored a, a+1, ..., b-1 from its own slot on; b is read next as an
      // ordinary item. A range running backwards ends the list uncounted.
      text++;  // past the '-', onto b
      // With count 8, "3-6,9" stores 3, 4, 5 in values[1] to values[3] and moves index to 4. The
      // next rounds read 6 and 9 into values[4] and values[5], so values[0] becomes 5.
      int32_t first = *slot;
      // The null end leaves text on b, so the next round can read it again.
      int32_t last = parse_signed(text, nullptr, 0);
      if (last < first) {
        break;
      }
      int64_t slots_left = count_only ? 0 : count - index;
      int64_t span = static_cast<int64_t>(last) - first;
      // The second bound keeps a long range inside the array; with count 0, slots_left is 0 and
      // nothing is expanded.
      for (int64_t i = 0; i < span && i < slots_left; i++) {
        slot[i] = static_cast<int32_t>(first + i);
      }
      index += span;
      continue;
    }
    index++;
    if (result == int_item_last) {
      break;
    }
  }
  // With count 0 this replaces the last item read, which shared the slot.
  values[0] = static_cast<int32_t>(index - 1);
  return text;
}

uint64_t parse_size_suffix(const char* text, const char** end) {
  const char* p;
  uint64_t value = parse_unsigned(text, &p, 0);
  uint32_t shift = 0;
  // Folding the case turns a NUL into a space, which matches no suffix.
  switch (*p | 0x20) {
    case 'k': shift = 10; break;
    case 'm': shift = 20; break;
    case 'g': shift = 30; break;
    case 't': shift = 40; break;
    case 'p': shift = 50; break;
    case 'e': shift = 60; break;
    default: break;
  }
  if (shift != 0) {
    // "4k" gives 4 << 10 = 4096; bits shifted beyond 64 are lost. In "0x1e" the 'e' was already
    // taken as a digit, so no shift happens.
    value <<= shift;
    p++;
  }
  if (end != nullptr) {
    *end = p;
  }
  return value;
}
