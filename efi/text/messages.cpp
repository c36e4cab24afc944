/*
 * Filters a message by its level prefix before any formatting, then sends it to the console in up
 * to three writes: heading, text cut to a stack buffer, truncation notice.
 */
#include "efi/text/messages.h"

#include <stdarg.h>

#include "efi/cmdline/options.h"
#include "efi/text/console.h"
#include "efi/text/format.h"

namespace {

constexpr char prefix_byte = 0x01;
constexpr int32_t no_level = -1;
constexpr uint32_t text_buffer_size = 256;

bool is_level_digit(char c) { return c >= '0' && c <= '7'; }

}  // namespace

int32_t log_message(const char* format, ...) {
  int32_t level = no_level;
  const char* text = format;
  // An empty format stops here, so format[1] is never read past the NUL; 0x01 before any other
  // character stays in the text.
  if (format[0] == prefix_byte) {
    if (is_level_digit(format[1])) {
      level = format[1] - '0';
      text = format + 2;
    } else if (format[1] == 'c') {
      text = format + 2;
    }
  }
  if (message_threshold <= level) return 0;
  if (level != no_level) console_write_text("EFI stub: ");

  char buffer[text_buffer_size];
  va_list args;
  va_start(args, format);
  const int32_t length = vformat_into(buffer, text_buffer_size, text, args);
  va_end(args);
  console_write_text(buffer);

  // The formatter returns the uncut length: 255 bytes fit beside the NUL, 256 lose the last one.
  if (length > static_cast<int32_t>(text_buffer_size - 1)) {
    console_write_text("[Message truncated]\n");
    return -1;
  }
  return length;
}
