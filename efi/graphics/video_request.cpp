// The graphics-mode request of the option "video=efifb:...".
//
// Items are comma-separated: "mode=<n>", "<w>x<h>" optionally followed by
// "-rgb", "-bgr" or "-<depth>", "auto" and "list". Invalid items are skipped.
#include "efi/graphics/video_request.h"

#include <string.h>

#include "efi/cmdline/number_parse.h"

video_request_record video_mode_request = {video_request_none, 0, 0, 0, 0};

namespace {

bool is_decimal_digit(char byte) { return byte >= '0' && byte <= '9'; }

bool ends_item(char byte) { return byte == 0 || byte == ','; }

// The start of the next item: past the ',' at the end of this one, or the
// text's NUL.
const char* next_item(const char* end_of_item) {
  return *end_of_item == ',' ? end_of_item + 1 : end_of_item;
}

const char* skip_item(const char* item) {
  while (!ends_item(*item)) {
    item++;
  }
  return next_item(item);
}

// "<w>x<h>[-rgb|-bgr|-<depth>]"; false, with the record untouched, for
// anything else. *end gets the byte after the item's text.
bool read_resolution(const char* item, const char** end) {
  const char* p;
  uint64_t width = parse_unsigned(item, &p, 10);
  if (p[0] != 'x' || !is_decimal_digit(p[1])) {
    return false;
  }
  uint64_t height = parse_unsigned(p + 1, &p, 10);
  int32_t pixel_format = video_pixel_format_any;
  uint64_t depth = 0;
  if (*p == '-') {
    p++;
    if (starts_with(p, "rgb")) {
      pixel_format = video_pixel_format_rgb;
      p += 3;
    } else if (starts_with(p, "bgr")) {
      pixel_format = video_pixel_format_bgr;
      p += 3;
    } else if (is_decimal_digit(*p)) {
      depth = parse_unsigned(p, &p, 10);
    } else {
      return false;
    }
  }
  if (!ends_item(*p)) {
    return false;
  }
  video_mode_request.kind = video_request_resolution;
  video_mode_request.mode_or_width = static_cast<uint32_t>(width);
  video_mode_request.height = static_cast<uint32_t>(height);
  video_mode_request.pixel_format = pixel_format;
  video_mode_request.depth = static_cast<uint8_t>(depth);
  *end = p;
  return true;
}

// "auto" or "list" standing alone as an item.
bool is_word_item(const char* item, const char* word) {
  return starts_with(item, word) && ends_item(item[strlen(word)]);
}

}  // namespace

int starts_with(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0 ? 1 : 0;
}

void parse_video_request(const char* text) {
  while (*text != 0) {
    const char* end;
    if (starts_with(text, "mode=")) {
      uint64_t mode = parse_unsigned(text + 5, &end, 0);
      if (ends_item(*end)) {
        video_mode_request.kind = video_request_mode;
        video_mode_request.mode_or_width = static_cast<uint32_t>(mode);
        text = next_item(end);
        continue;
      }
    } else if (is_decimal_digit(*text)) {
      if (read_resolution(text, &end)) {
        text = next_item(end);
        continue;
      }
    } else if (is_word_item(text, "auto")) {
      video_mode_request.kind = video_request_auto;
      text = next_item(text + 4);
      continue;
    } else if (is_word_item(text, "list")) {
      video_mode_request.kind = video_request_list;
      text = next_item(text + 4);
      continue;
    }
    text = skip_item(text);
  }
}
