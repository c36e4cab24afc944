/*
 * Maps text between UTF-16 units and bytes one unit at a time, so surrogate pairs are not joined.
 */
#include "tests/sim_firmware/text.h"

#include <cstdio>

namespace sim {

std::string readable(const std::u16string& text) {
  std::string out;
  for (char16_t unit : text) {
    // A backslash is escaped too, as 005C, which keeps it distinct from an escape.
    if (unit >= 0x20 && unit < 0x7F && unit != '\\') {
      out += static_cast<char>(unit);
    } else {
      char escape[16];
      snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(unit));
      out += escape;
    }
  }
  return out;
}

std::u16string ascii16(const std::string& text) {
  std::u16string out;
  for (char c : text) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

}  // namespace sim
