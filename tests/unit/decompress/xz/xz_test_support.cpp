/*
 * Makes test data, compresses it by running xz through temporary files, and decodes it once
 * between guarded buffers. Data comes from a seeded generator, so a failure can be repeated. The
 * decoder allocates from a heap described by global variables, which decode_xz points at a fresh
 * area on each call; calls must therefore not overlap.
 */
#include "xz_test_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "decompress/heap.h"

namespace {

// Owns one file on disk: the constructor creates it and the destructor removes it, also when
// run_xz throws. A copy would remove the same file twice.
struct temp_file {
  std::string path;
  temp_file() {
    const char* dir = getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr ? dir : "/tmp") + "/quarn-xz-XXXXXX";
    // mkstemp replaces the X characters in place, so pattern holds the real name only after the
    // call.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    path = pattern;
  }
  ~temp_file() { unlink(path.c_str()); }
};

void write_file(const std::string& path, const bytes& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// xorshift32: the same data on every run.
struct generator {
  // Must not be zero, since xorshift would then return zero forever. Callers pass seed | 1 for
  // that reason, so seeds 2 and 3 give the same sequence.
  uint32_t state;
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

void put_le32(bytes* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

bytes run_xz(const bytes& input, const std::string& options) {
  temp_file in, out;
  write_file(in.path, input);
  // The shell splits options into arguments and does the redirection, so options must be plain
  // words that need no quoting.
  const std::string command =
      std::string(QUARN_XZ_PATH) + " -q -c " + options + " <" + in.path + " >" + out.path;
  if (system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  return read_file(out.path);
}

bytes text_like(size_t size, uint32_t seed) {
  static const char* const words[] = {
      "boot",   "image", "kernel",     "decoder", "stream", "block",    "index",
      "chunk",  "the",   "of",         "and",     "to",     "a",        "in",
      "is",     "that",  "for",        "it",      "with",   "as",       "memory",
      "output", "input", "dictionary", "literal", "match",  "distance", "length"};
  generator g{seed | 1};
  bytes out;
  while (out.size() < size) {
    const char* word = words[g.next() % (sizeof words / sizeof words[0])];
    out.insert(out.end(), word, word + std::char_traits<char>::length(word));
    out.push_back(g.next() % 12 == 0 ? '\n' : ' ');
  }
  // The last word usually overshoots, so it is cut to give the exact size.
  out.resize(size);
  return out;
}

bytes random_bytes(size_t size, uint32_t seed) {
  generator g{seed | 1};
  bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(g.next() >> 24);
  return out;
}

// One word in eight is a BL to one of a few functions, as compiled code calls
// the same functions from many places; the others come from a small set of
// common instructions with varying registers.
bytes arm_like(size_t size, uint32_t seed) {
  static const uint32_t instructions[] = {0xE59F0000, 0xE1A00000, 0xE2800000, 0xE3500000,
                                          0xE5900000, 0xE5800000, 0xE92D4000, 0xE8BD8000,
                                          0x0A000000, 0x1A000000, 0xE0800000, 0xE3A00000};
  generator g{seed | 1};
  bytes out;
  uint32_t functions[16];
  // Targets are rounded down to a multiple of four, as ARM instructions are aligned. The remainder
  // needs a size above zero.
  for (auto& f : functions) f = (g.next() % size) & ~3u;
  while (out.size() + 4 <= size) {
    const uint32_t position = static_cast<uint32_t>(out.size());
    const uint32_t r = g.next();
    if (r % 8 == 0) {
      const uint32_t target = functions[(r >> 8) % 16];
      // A BL counts in words from its own address plus 8. From position 0x100 to target 0x40 the
      // distance is -0xC8, which gives 0xEBFFFFCE; the mask keeps the 24 offset bits of a backward
      // call.
      put_le32(&out, 0xEB000000 | (((target - (position + 8)) >> 2) & 0xFFFFFF));
    } else {
      const uint32_t base = instructions[(r >> 8) % (sizeof instructions / sizeof instructions[0])];
      put_le32(&out, base | ((r >> 16) & 0xFF) << 12 | (r >> 24 & 0x3F));
    }
  }
  while (out.size() < size) out.push_back(static_cast<uint8_t>(g.next()));
  return out;
}

bytes concat(const bytes& a, const bytes& b) {
  bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

decode_result decode_xz(const bytes& stream, size_t out_size, size_t trailing, size_t heap_size) {
  constexpr size_t guard = 64;
  constexpr uint8_t guard_byte = 0xA5;
  // Exactly heap_size bytes, so that AddressSanitizer sees state used past it.
  std::unique_ptr<uint8_t[]> heap_area(new uint8_t[heap_size]);
  heap_start = reinterpret_cast<uintptr_t>(heap_area.get());
  heap_limit = heap_start + heap_size;
  heap_top = 0;
  heap_live_count = 0;

  const size_t in_size = stream.size() + trailing;
  std::unique_ptr<uint8_t[]> in(new uint8_t[in_size]);
  std::copy(stream.begin(), stream.end(), in.get());
  // The filler is not zero, so it cannot pass for the zero padding that may follow a stream.
  for (size_t i = stream.size(); i < in_size; ++i) in[i] = 0x5A;
  std::unique_ptr<uint8_t[]> out(new uint8_t[out_size + guard]);
  std::fill(out.get(), out.get() + out_size + guard, guard_byte);

  // All fields start at zero or false, which is what a caller sees besides init_failed when init
  // fails.
  decode_result result{};
  xz_crc32_init();
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  if (s == nullptr) {
    result.init_failed = true;
    return result;
  }
  // Must be read before the run, so that the comparison after it reveals any further allocation.
  result.heap_used = heap_top - heap_start;
  xz_buf b = {in.get(), 0, in_size, out.get(), 0, out_size};
  result.ret = xz_dec_run(s, &b);
  result.heap_used_by_run = heap_top - heap_start != result.heap_used;
  xz_dec_end(s);
  result.heap_released = heap_top == heap_start && heap_live_count == 0;

  result.in_pos = b.in_pos;
  // The copy is clamped to out_size, so an out_pos that ran too far cannot bring guard bytes into
  // the result.
  result.out.assign(out.get(), out.get() + std::min(b.out_pos, out_size));
  result.guard_intact = true;
  for (size_t i = out_size; i < out_size + guard; ++i) {
    if (out[i] != guard_byte) result.guard_intact = false;
  }
  return result;
}
