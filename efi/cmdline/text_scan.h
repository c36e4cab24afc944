// Character classes and the small scanners of the command-line parser.
#ifndef QUARN_EFI_TEXT_SCAN_H
#define QUARN_EFI_TEXT_SCAN_H

#include <stdint.h>

// Class bits of char_class_table (the ISO 8859-1 classification).
constexpr uint8_t char_class_upper = 0x01;
constexpr uint8_t char_class_lower = 0x02;
constexpr uint8_t char_class_digit = 0x04;
constexpr uint8_t char_class_control = 0x08;
constexpr uint8_t char_class_punct = 0x10;
constexpr uint8_t char_class_space = 0x20;  // 0x09 to 0x0D, 0x20, 0xA0
constexpr uint8_t char_class_hex_letter = 0x40;
constexpr uint8_t char_class_hard_space = 0x80;  // 0x20 and 0xA0

// One entry of class bits per byte value.
extern const uint8_t char_class_table[256];

inline bool is_blank(char byte) {
  return (char_class_table[static_cast<uint8_t>(byte)] & char_class_space) != 0;
}

// The first byte of text that is not a blank.
char* skip_blanks(char* text);
const char* skip_blanks(const char* text);

// Cuts the parameter at text (which does not begin with a blank) into a name
// and a value (null without '='), writing NULs into the text in place of the
// '=', the ending blank and stripped double quotes. Blanks inside double
// quotes belong to the parameter. Returns the text after the parameter, its
// leading blanks skipped.
char* split_next_param(char* text, char** name, char** value);

// 1 when one of the comma-separated items of list equals word, else 0.
int list_has_word(const char* list, const char* word);

#endif
