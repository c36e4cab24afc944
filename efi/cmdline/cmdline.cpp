// The kernel command line from the load options.
//
// The options are UTF-16 that need no terminator. The scan counts the UTF-8
// bytes of their first line as the formatter writes them; the formatter's
// "%.*ls" then converts exactly that many bytes into a block of the counted
// size, so the block is allocated once and never overrun.
#include "efi/cmdline/cmdline.h"

#include "efi/cmdline/text_scan.h"
#include "efi/entry/system_table.h"
#include "efi/memory/pages.h"
#include "efi/security/measurement.h"
#include "efi/text/format.h"
#include "efi/text/messages.h"
#include "efi_memory.h"

namespace {

// A line of this many UTF-8 bytes or more is too long.
constexpr uint32_t cmdline_limit = 1024;

constexpr uint32_t line_feed = 0x000A;
constexpr uint32_t double_quote = 0x0022;

// The UTF-8 length of the first line of units[0 .. count). A line that
// reaches cmdline_limit is cut at its last blank outside double quotes: the
// result is then the length of the text before that blank (0 without one).
uint32_t first_line_bytes(const char16_t* units, uint32_t count) {
  uint32_t length = 0;
  uint32_t cut = 0;
  bool quoted = false;
  uint32_t i = 0;
  while (i < count) {
    const uint32_t unit = units[i];
    if (unit == 0 || unit == line_feed) {
      break;
    }
    i++;
    if (unit <= 0x7F) {
      if (unit == double_quote) {
        quoted = !quoted;
      } else if (!quoted && is_blank(static_cast<char>(unit))) {
        cut = length;
      }
      length += 1;
    } else if (unit < 0x800) {
      length += 2;
    } else if (!is_high_surrogate(unit)) {
      length += 3;  // a lone low surrogate becomes U+FFFD
    } else if (i == count) {
      break;  // a high surrogate that ends the options is left out
    } else if (is_low_surrogate(units[i])) {
      length += 4;
      i++;
    } else {
      length += 3;
    }
    if (length >= cmdline_limit) {
      log_message(LOG_ERROR "ERROR: Command line is too long: truncated to %d bytes\n",
                  static_cast<int32_t>(cut));
      return cut;
    }
  }
  return length;
}

}  // namespace

char* load_options_to_cmdline(const EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t* size) {
  const auto* units = static_cast<const char16_t*>(image->LoadOptions);
  const uint32_t options_bytes = image->LoadOptionsSize;

  // The options as the firmware handed them over, whatever follows. A
  // firmware that gives a size without a buffer has nothing to measure.
  if (options_bytes != 0 && units != nullptr) {
    measure_tagged_data(address_of(units), options_bytes, tagged_event_load_options);
  }

  const uint32_t length = units != nullptr ? first_line_bytes(units, options_bytes / 2) : 0;
  void* block = nullptr;
  if (boot_services()->AllocatePool(EfiLoaderData, length + 1, &block) != EFI_SUCCESS) {
    return nullptr;
  }
  char* cmdline = static_cast<char*>(block);
  cmdline[0] = 0;
  if (length != 0) {
    format_into(cmdline, length + 1, "%.*ls", static_cast<int32_t>(length), units);
  }
  *size = length + 1;
  return cmdline;
}
