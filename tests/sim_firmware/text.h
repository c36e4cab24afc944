// Text helpers for tests that read the console.
#ifndef QUARN_SIM_TEXT_H
#define QUARN_SIM_TEXT_H

#include <string>

namespace sim {

// UTF-16 as readable UTF-8: printable ASCII as is, everything else (line
// breaks included) as \u{XXXX}, so that gtest messages show every unit.
std::string readable(const std::u16string& text);

// ASCII text as UTF-16 units, one per byte.
std::u16string ascii16(const std::string& text);

}  // namespace sim

#endif
