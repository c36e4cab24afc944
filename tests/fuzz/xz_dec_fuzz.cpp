// The XZ decoder over arbitrary bytes: the first two bytes are the output
// size (little-endian), the rest is the stream. It must not crash, read past
// the input, write past the output or keep anything of the heap.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "decompress/heap.h"
#include "decompress/xz/xz.h"

namespace {

constexpr size_t heap_size = 30 * 1024;
constexpr size_t guard_size = 64;
constexpr uint8_t guard_byte = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t out_size = data[0] | size_t{data[1]} << 8;
  // Blocks of exactly their size, so that AddressSanitizer catches a read
  // past the input or a use of the heap past its end.
  const size_t in_size = size - 2;
  std::unique_ptr<uint8_t[]> in(new uint8_t[in_size]);
  std::memcpy(in.get(), data + 2, in_size);
  std::unique_ptr<uint8_t[]> heap(new uint8_t[heap_size]);
  std::unique_ptr<uint8_t[]> out(new uint8_t[out_size + guard_size]);
  std::memset(out.get() + out_size, guard_byte, guard_size);

  heap_start = reinterpret_cast<uintptr_t>(heap.get());
  heap_limit = heap_start + heap_size;
  heap_top = 0;
  heap_live_count = 0;
  xz_crc32_init();
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  if (s == nullptr) std::abort();
  xz_buf b = {in.get(), 0, in_size, out.get(), 0, out_size};
  const xz_ret ret = xz_dec_run(s, &b);
  xz_dec_end(s);

  if (ret == XZ_OK) std::abort();  // a single call always finishes
  if (b.in_pos > in_size || b.out_pos > out_size) std::abort();
  if (heap_top != heap_start || heap_live_count != 0) std::abort();
  for (size_t i = 0; i < guard_size; ++i) {
    if (out[out_size + i] != guard_byte) std::abort();
  }
  return 0;
}
