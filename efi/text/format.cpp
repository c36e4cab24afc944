// The EFI stub's bounded text formatter (see format.h).
//
// Every output byte goes through one output position: a byte is stored only
// when its position lies inside the buffer, but the position always advances,
// so the full length of the text is counted while the text is cut at the
// buffer's end. Decimal digits come from multiplications and shifts only: the
// image has no division routine on the paths that format text.
#include "efi/text/format.h"

#include <string.h>

const char hex_digits[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                             '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

namespace {

constexpr uint32_t max_length = 0x7FFFFFFF;
constexpr uint32_t no_limit = 0x7FFFFFFF;
constexpr char lower_case_bit = 0x20;

// 22 octal digits hold any 64-bit value; decimal needs 20 of them.
constexpr uint32_t digit_area_size = 22;

struct output {
  char* buffer;
  uint32_t size;
  uint32_t pos;
};

void advance(output& out, uint32_t count) {
  out.pos = count > max_length - out.pos ? max_length : out.pos + count;
}

void put_byte(output& out, char byte) {
  if (out.pos < out.size) {
    out.buffer[out.pos] = byte;
  }
  advance(out, 1);
}

void put_repeated(output& out, char byte, uint32_t count) {
  while (count != 0 && out.pos < out.size && out.pos < max_length) {
    out.buffer[out.pos++] = byte;
    count--;
  }
  advance(out, count);  // the part beyond the buffer is only counted
}

void put_bytes(output& out, const char* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    put_byte(out, bytes[i]);
  }
}

enum class length_modifier : uint8_t { none, hh, h, l, ll };

struct conversion_spec {
  bool left;       // '-'
  bool zero;       // '0', still in force after '-' and the precision
  bool plus;       // '+'
  bool space;      // ' '
  bool alternate;  // '#'
  uint32_t width;
  int32_t precision;  // negative: none given
  length_modifier modifier;
};

// Reads flags, width, precision and length modifier; leaves the cursor on
// the conversion character.
conversion_spec read_spec(const char** cursor, va_list* args) {
  // Field by field: an initialiser that zeroes the whole record becomes a
  // call to __aeabi_memclr, which the image does not have.
  conversion_spec spec;
  spec.left = false;
  spec.zero = false;
  spec.plus = false;
  spec.space = false;
  spec.alternate = false;
  spec.modifier = length_modifier::none;
  const char* f = *cursor;
  for (;; f++) {
    if (*f == '-') {
      spec.left = true;
    } else if (*f == '0') {
      spec.zero = true;
    } else if (*f == '+') {
      spec.plus = true;
    } else if (*f == ' ') {
      spec.space = true;
    } else if (*f == '#') {
      spec.alternate = true;
    } else {
      break;
    }
  }

  int32_t width = read_field_number(&f, args);
  if (width < 0) {
    spec.left = true;
    spec.width = 0u - static_cast<uint32_t>(width);
  } else {
    spec.width = static_cast<uint32_t>(width);
  }
  if (spec.left) {
    spec.zero = false;
  }

  spec.precision = -1;
  if (*f == '.') {
    f++;
    spec.precision = read_field_number(&f, args);
    if (spec.precision >= 0) {
      spec.zero = false;
    }
  }

  if (*f == 'h') {
    f++;
    spec.modifier = length_modifier::h;
    if (*f == 'h') {
      f++;
      spec.modifier = length_modifier::hh;
    }
  } else if (*f == 'l') {
    f++;
    spec.modifier = length_modifier::l;
    if (*f == 'l') {
      f++;
      spec.modifier = length_modifier::ll;
    }
  }
  *cursor = f;
  return spec;
}

// 8- and 16-bit arguments sit in 32-bit slots; 64-bit ones on the 8-byte
// boundary where the ARM procedure-call standard puts them, which is where
// va_arg of a 64-bit type looks.
template <typename Byte, typename Half, typename Slot, typename Wide>
Wide read_argument(va_list* args, length_modifier modifier) {
  switch (modifier) {
    case length_modifier::hh: return static_cast<Byte>(va_arg(*args, Slot));
    case length_modifier::h: return static_cast<Half>(va_arg(*args, Slot));
    case length_modifier::ll: return va_arg(*args, Wide);
    default: return va_arg(*args, Slot);
  }
}

uint64_t read_unsigned(va_list* args, length_modifier modifier) {
  return read_argument<uint8_t, uint16_t, uint32_t, uint64_t>(args, modifier);
}

int64_t read_signed(va_list* args, length_modifier modifier) {
  return read_argument<int8_t, int16_t, int32_t, int64_t>(args, modifier);
}

// Writes the decimal digits of a non-zero value so that they end at end;
// returns the first digit.
char* put_decimal_digits(char* end, uint64_t value) {
  uint32_t a0 = static_cast<uint32_t>(value) & 0xFFFF;
  uint32_t a1 = static_cast<uint32_t>(value >> 16) & 0xFFFF;
  uint32_t a2 = static_cast<uint32_t>(value >> 32) & 0xFFFF;
  uint32_t a3 = static_cast<uint32_t>(value >> 48);
  // 2^16 = 6 * 10^4 + 5536
  // 2^32 = 42 * 10^8 + 9496 * 10^4 + 7296
  // 2^48 = 281 * 10^12 + 4749 * 10^8 + 7671 * 10^4 + 656
  uint32_t carry = split_four_digits(end, a0 + 5536 * a1 + 7296 * a2 + 656 * a3);
  carry = split_four_digits(end - 4, carry + 6 * a1 + 9496 * a2 + 7671 * a3);
  carry = split_four_digits(end - 8, carry + 42 * a2 + 4749 * a3);
  carry = split_four_digits(end - 12, carry + 281 * a3);
  put_four_digits(end - 16, carry);
  char* first = end - 20;
  while (*first == '0') {
    first++;
  }
  return first;
}

// Octal or hexadecimal digits of a non-zero value, from the lowest.
char* put_power_of_two_digits(char* end, uint64_t value, uint32_t bits, char case_bit) {
  uint32_t mask = (1u << bits) - 1;
  char* first = end;
  while (value != 0) {
    *--first = hex_digits[value & mask] | case_bit;
    value >>= bits;
  }
  return first;
}

struct integer_form {
  uint32_t base;     // 8, 10 or 16
  char case_bit;     // lower_case_bit for 'x' and 'p'
  char prefix_char;  // 'x' or 'X' after the '0' of the alternate form
  char sign;         // 0 for none
  uint32_t default_digits;
};

void put_integer(output& out, const conversion_spec& spec, const integer_form& form,
                 uint64_t magnitude) {
  char area[digit_area_size];
  char* end = area + digit_area_size;
  char* first = end;
  if (magnitude != 0) {
    first = form.base == 10
                ? put_decimal_digits(end, magnitude)
                : put_power_of_two_digits(end, magnitude, form.base == 16 ? 4 : 3, form.case_bit);
  }
  uint32_t digit_count = static_cast<uint32_t>(end - first);

  uint32_t n = spec.precision < 0 ? form.default_digits : static_cast<uint32_t>(spec.precision);
  if (n < digit_count) {
    n = digit_count;
  }
  uint32_t prefix_length = 0;
  if (spec.alternate && form.base == 8 && n == digit_count) {
    n++;  // the leading zero of octal
  }
  if (spec.alternate && form.base == 16 && n > 0) {
    prefix_length = 2;
  }
  uint32_t sign_length = form.sign != 0 ? 1 : 0;
  uint32_t fixed = sign_length + prefix_length;
  if (spec.zero && spec.width > fixed && n < spec.width - fixed) {
    n = spec.width - fixed;
  }

  uint32_t total = fixed + n;
  uint32_t padding = spec.width > total ? spec.width - total : 0;
  if (!spec.left) {
    put_repeated(out, ' ', padding);
  }
  if (form.sign != 0) {
    put_byte(out, form.sign);
  }
  if (prefix_length != 0) {
    put_byte(out, '0');
    put_byte(out, form.prefix_char);
  }
  put_repeated(out, '0', n - digit_count);
  put_bytes(out, first, digit_count);
  if (spec.left) {
    put_repeated(out, ' ', padding);
  }
}

void put_padding_before(output& out, const conversion_spec& spec, uint32_t length) {
  if (!spec.left && spec.width > length) {
    put_repeated(out, ' ', spec.width - length);
  }
}

void put_padding_after(output& out, const conversion_spec& spec, uint32_t length) {
  if (spec.left && spec.width > length) {
    put_repeated(out, ' ', spec.width - length);
  }
}

uint32_t byte_limit(const conversion_spec& spec) {
  return spec.precision < 0 ? no_limit : static_cast<uint32_t>(spec.precision);
}

// A null string prints "(null)" unless the precision cuts it, then nothing.
const char* null_text(uint32_t* limit) {
  if (*limit < 6) {
    *limit = 0;
  }
  return "(null)";
}

void put_byte_string(output& out, const conversion_spec& spec, const char* text, uint32_t limit) {
  if (text == nullptr) {
    text = null_text(&limit);
  }
  uint32_t length = static_cast<uint32_t>(strnlen(text, limit));
  put_padding_before(out, spec, length);
  put_bytes(out, text, length);
  put_padding_after(out, spec, length);
}

struct utf16_char {
  uint32_t code_point;
  uint32_t bytes;  // of its UTF-8 form
  uint32_t units;  // of UTF-16 consumed
};

// The next character of a UTF-16 text, when one is left and its UTF-8 form
// fits in the bytes that remain. A high surrogate needs room for 4 bytes
// even when it stands alone; lone surrogates become U+FFFD.
bool next_utf16_char(const char16_t* text, uint32_t remaining, utf16_char* c) {
  if (remaining == 0 || text[0] == 0) {
    return false;
  }
  uint32_t unit = text[0];
  *c = {unit, 3, 1};
  if (unit < 0x80) {
    c->bytes = 1;
  } else if (unit < 0x800) {
    c->bytes = 2;
  } else if (is_high_surrogate(unit)) {
    if (remaining < 4) {
      return false;
    }
    uint32_t next = text[1];
    if (is_low_surrogate(next)) {
      *c = {0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00), 4, 2};
    } else {
      c->code_point = 0xFFFD;
    }
  } else if (is_low_surrogate(unit)) {
    c->code_point = 0xFFFD;
  }
  return c->bytes <= remaining;
}

// A character of two or more bytes is stored only when all of it lies before
// the place of the final NUL; otherwise a 0 byte takes its first position.
void put_utf8_char(output& out, const utf16_char& c) {
  if (c.bytes == 1) {
    put_byte(out, static_cast<char>(c.code_point));
    return;
  }
  if (out.pos < out.size && c.bytes < out.size - out.pos) {
    char* p = out.buffer + out.pos;
    uint32_t cp = c.code_point;
    if (c.bytes == 2) {
      p[0] = static_cast<char>(0xC0 | (cp >> 6));
    } else if (c.bytes == 3) {
      p[0] = static_cast<char>(0xE0 | (cp >> 12));
      p[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    } else {
      p[0] = static_cast<char>(0xF0 | (cp >> 18));
      p[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      p[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    p[c.bytes - 1] = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (out.pos < out.size) {
    out.buffer[out.pos] = 0;
  }
  advance(out, c.bytes);
}

void put_utf16_string(output& out, const conversion_spec& spec, const char16_t* text,
                      uint32_t limit) {
  if (text == nullptr) {
    put_byte_string(out, spec, nullptr, limit);
    return;
  }
  utf16_char c;
  uint32_t length = 0;
  for (const char16_t* p = text; next_utf16_char(p, limit - length, &c); p += c.units) {
    length += c.bytes;
  }
  put_padding_before(out, spec, length);
  uint32_t written = 0;
  for (const char16_t* p = text; next_utf16_char(p, limit - written, &c); p += c.units) {
    put_utf8_char(out, c);
    written += c.bytes;
  }
  put_padding_after(out, spec, length);
}

// Writes one conversion; false for a character that is no conversion.
bool put_conversion(output& out, const conversion_spec& spec, char conversion, va_list* args) {
  integer_form form{10, 0, 'x', 0, 1};
  switch (conversion) {
    case 'd':
    case 'i': {
      int64_t value = read_signed(args, spec.modifier);
      uint64_t magnitude = static_cast<uint64_t>(value);
      if (value < 0) {
        magnitude = 0 - magnitude;
        form.sign = '-';
      } else if (spec.plus) {
        form.sign = '+';
      } else if (spec.space) {
        form.sign = ' ';
      }
      put_integer(out, spec, form, magnitude);
      return true;
    }
    case 'u': put_integer(out, spec, form, read_unsigned(args, spec.modifier)); return true;
    case 'o':
      form.base = 8;
      put_integer(out, spec, form, read_unsigned(args, spec.modifier));
      return true;
    case 'x':
    case 'X':
      form.base = 16;
      if (conversion == 'x') {
        form.case_bit = lower_case_bit;
      } else {
        form.prefix_char = 'X';
      }
      put_integer(out, spec, form, read_unsigned(args, spec.modifier));
      return true;
    case 'p': {
      // Pointer-sized argument; the image's pointers are 32 bits wide.
      uintptr_t pointer = reinterpret_cast<uintptr_t>(va_arg(*args, const void*));
      form.base = 16;
      form.case_bit = lower_case_bit;
      form.default_digits = 8;
      put_integer(out, spec, form, static_cast<uint32_t>(pointer));
      return true;
    }
    case 'c': {
      uint32_t value = va_arg(*args, uint32_t);
      if (spec.modifier == length_modifier::l) {
        char16_t unit[2] = {static_cast<char16_t>(value), 0};
        put_utf16_string(out, spec, unit, no_limit);
      } else {
        put_padding_before(out, spec, 1);
        put_byte(out, static_cast<char>(value));
        put_padding_after(out, spec, 1);
      }
      return true;
    }
    case 's':
      if (spec.modifier == length_modifier::l) {
        put_utf16_string(out, spec, va_arg(*args, const char16_t*), byte_limit(spec));
      } else {
        put_byte_string(out, spec, va_arg(*args, const char*), byte_limit(spec));
      }
      return true;
    default: return false;
  }
}

}  // namespace

int32_t read_field_number(const char** cursor, va_list* args) {
  const char* c = *cursor;
  if (*c == '*') {
    *cursor = c + 1;
    return va_arg(*args, int32_t);
  }
  uint32_t value = 0;
  while (*c >= '0' && *c <= '9') {
    value = value * 10 + static_cast<uint32_t>(*c - '0');
    c++;
  }
  *cursor = c;
  return static_cast<int32_t>(value);
}

void put_four_digits(char* end, uint32_t value) {
  for (int i = 0; i < 4; i++) {
    uint32_t quotient = (value * 0xCCD) >> 15;  // value / 10 for 0 to 9999
    *--end = static_cast<char>('0' + (value - quotient * 10));
    value = quotient;
  }
}

uint32_t split_four_digits(char* end, uint32_t value) {
  // value / 10000, exact below 1,128,862,040
  uint32_t quotient = static_cast<uint32_t>((static_cast<uint64_t>(value) * 0x346DC5D7) >> 43);
  put_four_digits(end, value - quotient * 10000);
  return quotient;
}

int32_t vformat_into(char* buffer, uint32_t size, const char* format, va_list args) {
  va_list ap;
  va_copy(ap, args);
  output out{buffer, size, 0};
  const char* f = format;
  while (*f != 0) {
    if (*f != '%') {
      put_byte(out, *f++);
      continue;
    }
    f++;
    if (*f == '%') {
      put_byte(out, '%');
      f++;
      continue;
    }
    conversion_spec spec = read_spec(&f, &ap);
    if (!put_conversion(out, spec, *f, &ap)) {
      break;  // an unsupported conversion, or the format's end, ends the text
    }
    f++;
  }
  va_end(ap);
  if (size != 0) {
    buffer[out.pos < size ? out.pos : size - 1] = 0;
  }
  return static_cast<int32_t>(out.pos);
}

int32_t format_into(char* buffer, uint32_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t length = vformat_into(buffer, size, format, args);
  va_end(args);
  return length;
}
