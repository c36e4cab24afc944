// The simulated console's text in the forms the stub's tests compare it in.
// The stub's console puts a carriage return before every line feed.
#ifndef QUARN_TESTS_EFI_CONSOLE_TEXT_H
#define QUARN_TESTS_EFI_CONSOLE_TEXT_H

#include <string>

#include "tests/sim_firmware/machine.h"
#include "tests/sim_firmware/text.h"

// The console as ASCII, a character a unit, carriage returns included.
inline std::string console(const sim::machine& m) {
  std::string text;
  for (char16_t unit : m.console_text()) text += static_cast<char>(unit);
  return text;
}

// The console as ASCII, a character a unit, without the carriage returns.
inline std::string console_lines(const sim::machine& m) {
  std::string text;
  for (char16_t unit : m.console_text()) {
    if (unit != u'\r') text += static_cast<char>(unit);
  }
  return text;
}

// What the console holds once the stub has printed text, as sim::readable
// shows it: compare it with sim::readable(m.console_text()).
inline std::string on_console(const std::string& text) {
  std::u16string units;
  for (char c : text) {
    if (c == '\n') units += u'\r';
    units += static_cast<char16_t>(c);
  }
  return sim::readable(units);
}

#endif
