// The EFI stub's bounded text formatter.
//
// Conversions: d i u o x X p c s, with flags "-0+ #", width and precision
// (digits or '*'), and the length modifiers hh h l ll; "%lc" and "%ls" take
// UTF-16 and write UTF-8. 'l' means 32 bits, as on the 32-bit image. Any
// other conversion character ends the text. No division is used anywhere.
#ifndef QUARN_EFI_FORMAT_H
#define QUARN_EFI_FORMAT_H

#include <stdarg.h>
#include <stdint.h>

// "0123456789ABCDEF"; a digit OR 0x20 is its lower-case form.
extern const char hex_digits[16];

// Writes the text of format and args into buffer, never at or past
// buffer[size - 1] except for the final NUL at min(length, size - 1); with
// size 0 nothing is written. Returns the full length of the text (without the
// NUL), so a result of size or more means the text was cut. A UTF-8
// character made from UTF-16 is never split: when it does not fit, a 0 byte
// takes its first position. Lengths beyond INT32_MAX are reported as
// INT32_MAX.
int32_t vformat_into(char* buffer, uint32_t size, const char* format, va_list args);
int32_t format_into(char* buffer, uint32_t size, const char* format, ...);

// The two halves of a UTF-16 surrogate pair, as "%ls" decodes them: a high
// surrogate followed by a low one is one character, a lone one becomes
// U+FFFD.
inline bool is_high_surrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool is_low_surrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Reads a width or precision at *cursor: decimal digits (no overflow test),
// or '*' taking the next argument as a signed 32-bit integer; anything else
// gives 0 and leaves the cursor in place.
int32_t read_field_number(const char** cursor, va_list* args);

// Writes value mod 10000 as four decimal digits into end[-4..-1] and returns
// value div 10000; exact for values below 1,128,862,040.
uint32_t split_four_digits(char* end, uint32_t value);

// Writes value (0 to 9999) as four decimal digits into end[-4..-1].
void put_four_digits(char* end, uint32_t value);

#endif
