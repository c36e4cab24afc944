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

std::string error_name(lzma_ret code) {
  switch (code) {
    case LZMA_OK: return "LZMA_OK";
    case LZMA_STREAM_END: return "LZMA_STREAM_END";
    case LZMA_NO_CHECK: return "LZMA_NO_CHECK";
    case LZMA_UNSUPPORTED_CHECK: return "LZMA_UNSUPPORTED_CHECK";
    case LZMA_GET_CHECK: return "LZMA_GET_CHECK";
    case LZMA_MEM_ERROR: return "LZMA_MEM_ERROR";
    case LZMA_MEMLIMIT_ERROR: return "LZMA_MEMLIMIT_ERROR";
    case LZMA_FORMAT_ERROR: return "LZMA_FORMAT_ERROR";
    case LZMA_OPTIONS_ERROR: return "LZMA_OPTIONS_ERROR";
    case LZMA_DATA_ERROR: return "LZMA_DATA_ERROR";
    case LZMA_BUF_ERROR: return "LZMA_BUF_ERROR";
    case LZMA_PROG_ERROR: return "LZMA_PROG_ERROR";
    default: return "liblzma error " + std::to_string(code);
  }
}

[[noreturn]] void fail(const std::string& what, lzma_ret code) {
  throw std::runtime_error(what + " (" + error_name(code) + ")");
}

}  // namespace

uint64_t max_stream_bytes(uint64_t kernel_bytes) {
  constexpr uint64_t chunk = 64 * 1024, chunk_header = 6, container = 64 * 1024;
  return kernel_bytes + (kernel_bytes / chunk + 1) * chunk_header + container;
}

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
  // Its output has no bound that liblzma states, so the buffer grows as the
  // encoder fills it.
  lzma_stream encoder = LZMA_STREAM_INIT;
  const lzma_ret setup = lzma_stream_encoder(&encoder, filters, LZMA_CHECK_CRC32);
  if (setup != LZMA_OK) fail("cannot set up the XZ encoder", setup);
  std::vector<uint8_t> stream(lzma_stream_buffer_bound(kernel.size()));
  encoder.next_in = kernel.data();
  encoder.avail_in = kernel.size();
  size_t written = 0;
  lzma_ret result = LZMA_OK;
  while (result == LZMA_OK) {
    if (written == stream.size()) stream.resize(stream.size() + stream.size() / 8 + 4096);
    encoder.next_out = stream.data() + written;
    encoder.avail_out = stream.size() - written;
    result = lzma_code(&encoder, LZMA_FINISH);
    written = stream.size() - encoder.avail_out;
  }
  lzma_end(&encoder);
  if (result != LZMA_STREAM_END) fail("XZ compression failed", result);
  stream.resize(written);
  return stream;
}
