// The boot wrapper's character output step. No device is written on either
// path, so each character is discarded; the loop over the text is all that
// is left of it.
#pragma once

inline void emit_char(char) {}

inline void emit_text(const char* text) {
  for (; *text != 0; ++text) emit_char(*text);
}
