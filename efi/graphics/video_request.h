// The graphics-mode request of the option "video=efifb:...".
#ifndef QUARN_EFI_VIDEO_REQUEST_H
#define QUARN_EFI_VIDEO_REQUEST_H

#include <stdint.h>

enum video_request_kind : uint32_t {
  video_request_none = 0,
  video_request_mode = 1,        // mode_or_width is a mode number
  video_request_resolution = 2,  // all fields
  video_request_auto = 3,        // the largest mode
  video_request_list = 4,        // list the modes and wait for a key
};

// Pixel formats of a resolution request (UEFI's numbering, -1 for any).
constexpr int32_t video_pixel_format_any = -1;
constexpr int32_t video_pixel_format_rgb = 0;
constexpr int32_t video_pixel_format_bgr = 1;

// An item writes only the fields its kind uses.
struct video_request_record {
  uint32_t kind;
  uint32_t mode_or_width;
  uint32_t height;
  int32_t pixel_format;
  uint8_t depth;  // bits per pixel; 0 for any
};

// All zero (no request) when the image starts.
extern video_request_record video_mode_request;

// Applies every valid item of text, the value of "video" after "efifb:", to
// video_mode_request; the last valid item wins. The text is only read.
void parse_video_request(const char* text);

// 1 when text begins with prefix, else 0.
int starts_with(const char* text, const char* prefix);

#endif
