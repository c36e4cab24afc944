#include "compress_kernel.h"

#include <lzma.h>

#include <stdexcept>
#include <string>

namespace {

// The decoder uses the output as its dictionary, so any size works; a
// dictionary no larger than the kernel compresses just as well and keeps the
// encoder's memory in proportion.
uint32_t dictionary_size_for(size_t kernel_size, uint32_t preset_size) {
  uint32_t size = LZMA_DICT_SIZE_MIN;
  while (size < kernel_size && size < preset_size) size *= 2;
  return size;
}

}  // namespace

std::vector<uint8_t> compress_kernel(const std::vector<uint8_t>& kernel) {
  lzma_options_lzma lzma2;
  if (lzma_lzma_preset(&lzma2, 9) != 0) throw std::runtime_error("liblzma has no preset 9");
  lzma2.dict_size = dictionary_size_for(kernel.size(), lzma2.dict_size);

  lzma_filter filters[] = {
      {LZMA_FILTER_ARM, nullptr},
      {LZMA_FILTER_LZMA2, &lzma2},
      {LZMA_VLI_UNKNOWN, nullptr},
  };
  // The streaming encoder keeps the filter chain as given even for data that
  // does not compress (the one-call buffer encoder would drop the ARM filter).
  lzma_stream encoder = LZMA_STREAM_INIT;
  if (lzma_stream_encoder(&encoder, filters, LZMA_CHECK_CRC32) != LZMA_OK) {
    throw std::runtime_error("cannot set up the XZ encoder");
  }
  std::vector<uint8_t> stream(lzma_stream_buffer_bound(kernel.size()));
  encoder.next_in = kernel.data();
  encoder.avail_in = kernel.size();
  encoder.next_out = stream.data();
  encoder.avail_out = stream.size();
  const lzma_ret result = lzma_code(&encoder, LZMA_FINISH);
  const size_t written = stream.size() - encoder.avail_out;
  lzma_end(&encoder);
  if (result != LZMA_STREAM_END) {
    throw std::runtime_error("XZ compression failed (liblzma error " + std::to_string(result) + ")");
  }
  stream.resize(written);
  return stream;
}
