// UTF-8 text is converted into a buffer of 128 UTF-16 units on the stack. The
// buffer goes to the console once it holds 126 units or more, or when the
// text ends. A character adds at most two units (a surrogate pair, or the
// carriage return before a line feed), so the buffer never holds more than
// 127 units and the terminating 0.
#include "efi/text/console.h"

#include "efi/entry/system_table.h"

namespace {

constexpr uint32_t unit_buffer_size = 128;
constexpr uint32_t flush_threshold = 126;

struct unit_buffer {
  CHAR16 units[unit_buffer_size];
  uint32_t count;
};

void put_unit(unit_buffer& buffer, uint32_t unit) {
  buffer.units[buffer.count++] = static_cast<CHAR16>(unit);
}

void flush(unit_buffer& buffer) {
  buffer.units[buffer.count] = 0;
  console_write_utf16(buffer.units);
  buffer.count = 0;
}

uint32_t leading_ones(uint8_t byte) {
  uint32_t count = 0;
  while (count < 8 && (byte & (0x80u >> count)) != 0) ++count;
  return count;
}

// Smallest value that needs a sequence of this many bytes.
uint32_t shortest_value(uint32_t length) {
  return length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
}

// Decodes the sequence of 2 to 4 bytes at text. Returns the number of bytes
// it takes, or 0 when it is refused: a missing continuation byte (the NUL
// ends a sequence like any other byte), an overlong form, a surrogate or a
// value beyond 0x10FFFF.
uint32_t decode_sequence(const uint8_t* text, uint32_t length, uint32_t* value) {
  uint32_t result = text[0] & (0x7Fu >> length);
  for (uint32_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    result = (result << 6) | (text[i] & 0x3F);
  }
  if (result < shortest_value(length) || result >= 0x110000) return 0;
  if (result >= 0xD800 && result <= 0xDFFF) return 0;
  *value = result;
  return length;
}

// Stores the character at text as one or two units; returns the bytes used.
uint32_t convert_character(unit_buffer& buffer, const uint8_t* text) {
  const uint32_t length = leading_ones(text[0]);
  uint32_t value = 0;
  if (length >= 2 && length <= 4 && decode_sequence(text, length, &value) != 0) {
    if (value < 0x10000) {
      put_unit(buffer, value);
    } else {
      put_unit(buffer, 0xD800 + ((value - 0x10000) >> 10));
      put_unit(buffer, 0xDC00 + (value & 0x3FF));
    }
    return length;
  }
  // ASCII, a stray continuation byte, 0xF8 to 0xFF or a refused sequence:
  // the byte stands for itself.
  put_unit(buffer, text[0]);
  return 1;
}

}  // namespace

void console_write_text(const char* text) {
  unit_buffer buffer;
  buffer.count = 0;
  const uint8_t* cursor = reinterpret_cast<const uint8_t*>(text);
  while (*cursor != 0) {
    if (*cursor == '\n') put_unit(buffer, '\r');
    cursor += convert_character(buffer, cursor);
    if (buffer.count >= flush_threshold || *cursor == 0) flush(buffer);
  }
}

EFI_STATUS console_write_utf16(const CHAR16* text) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console = system_table->ConOut;
  return console->OutputString(console, text);
}
