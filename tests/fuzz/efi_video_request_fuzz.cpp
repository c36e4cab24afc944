// The video request parser on arbitrary values: no crash, no read outside
// the text, the text left as it was, and a request kind it knows.
#include <stdlib.h>

#include <vector>

#include "efi/graphics/video_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back(0);
  const std::vector<char> original = text;
  video_mode_request = {};
  parse_video_request(text.data());
  if (text != original || video_mode_request.kind > video_request_list) abort();
  return 0;
}
