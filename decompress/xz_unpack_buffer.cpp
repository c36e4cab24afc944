/*
 * Decodes a whole stream in one call, releases the decoder on success and failure alike, and turns
 * any result but XZ_STREAM_END into a message for error, followed by -1 if error returns.
 */
#include "xz_unpack_buffer.h"

#include "xz/xz.h"

namespace {

const char* message_for(xz_ret result) {
  switch (result) {
    case XZ_MEM_ERROR: return "XZ decompressor ran out of memory";
    case XZ_FORMAT_ERROR: return "Input is not in the XZ format (wrong magic bytes)";
    case XZ_OPTIONS_ERROR:
      return "Input was encoded with settings that are not supported by this XZ decoder";
    case XZ_DATA_ERROR:
    // All input and output space is given up front, so running out of either is final, not a
    // request for more.
    case XZ_BUF_ERROR: return "XZ-compressed data is corrupt";
    default: return "Bug in the XZ decompressor";
  }
}

}  // namespace

extern "C" int xz_unpack_buffer(const uint8_t* input, size_t input_length, uint8_t* output,
                                size_t output_size, error_fn error) {
  xz_crc32_init();
  xz_dec* decoder = xz_dec_init(XZ_SINGLE, 0);
  if (decoder == nullptr) {
    error("XZ decompressor ran out of memory");
    return -1;
  }
  xz_buf buffer = {input, 0, input_length, output, 0, output_size};
  const xz_ret result = xz_dec_run(decoder, &buffer);
  xz_dec_end(decoder);  // every heap block is released again
  if (result == XZ_STREAM_END) return 0;
  error(message_for(result));
  return -1;
}
