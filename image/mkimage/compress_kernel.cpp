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
  std::vector<uint8_t> stream(lzma_stream_buffer_bound(kernel.size()));
  size_t written = 0;
  const lzma_ret result =
      lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC32, nullptr, kernel.data(), kernel.size(),
                                stream.data(), &written, stream.size());
  if (result != LZMA_OK) {
    throw std::runtime_error("XZ compression failed (liblzma error " + std::to_string(result) + ")");
  }
  stream.resize(written);
  return stream;
}
