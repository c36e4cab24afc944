/*
 * Yields one file name per call: it searches for the option, skips separators, copies the name and
 * advances the caller's option_scan. That scan is the only state between calls, so repeating the
 * call with it walks through the occurrences in order.
 */
#include "efi/cmdline/option_file_scan.h"

#include <string.h>

namespace {

CHAR16 unit_at(const uint8_t* units, uint32_t index) {
  return static_cast<CHAR16>(units[2 * size_t{index}] | (units[2 * size_t{index} + 1] << 8));
}

bool is_separator(CHAR16 unit) { return unit == u'\\' || unit == u'/'; }

bool ends_name(CHAR16 unit) { return unit == 0 || unit == u' ' || unit == u'\n'; }

// Index of the first occurrence of the option with at least one unit behind
// it. No overflow: both counts come from 32-bit byte sizes halved.
bool find_option(const option_scan& scan, const CHAR16* option, uint32_t option_units,
                 uint32_t* at) {
  // The strict comparison demands a unit behind the option and keeps memcmp in bounds: with 10
  // units and an option of 7, j stops at 2.
  for (uint32_t j = 0; j + option_units < scan.units; ++j) {
    if (memcmp(scan.next + 2 * size_t{j}, option, 2 * size_t{option_units}) == 0) {
      *at = j;
      return true;
    }
  }
  return false;
}

}  // namespace

bool next_option_file_name(option_scan* scan, const CHAR16* option, uint32_t option_bytes,
                           CHAR16* name) {
  uint32_t i = 0;
  if (!find_option(*scan, option, option_bytes / 2, &i)) return false;
  i += option_bytes / 2;

  while (i < scan->units && is_separator(unit_at(scan->next, i))) ++i;

  uint32_t length = 0;
  // Leaves room for the NUL; an overlong name's remaining units stay in the scan.
  while (i < scan->units && length < file_name_units - 1) {
    const CHAR16 unit = unit_at(scan->next, i++);
    if (ends_name(unit)) break;
    name[length++] = unit;
  }
  name[length] = 0;

  // Both fields move by the same i, so next + 2 * units still marks the same end.
  scan->next += 2 * size_t{i};
  scan->units -= i;
  return true;
}
