// Test support for the XZ decoder: streams made by the xz command, test
// data of known character, and one decoding run the way the boot image does
// it (state from a 30 KiB heap, a guarded output buffer).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "decompress/xz/xz.h"

using bytes = std::vector<uint8_t>;

// Runs `xz <options>` with input on standard input; returns standard output.
bytes run_xz(const bytes& input, const std::string& options);

// Deterministic test data.
bytes text_like(size_t size, uint32_t seed);     // words and lines: compresses well
bytes random_bytes(size_t size, uint32_t seed);  // does not compress: stored chunks
bytes arm_like(size_t size, uint32_t seed);      // ARM code with many BL calls
bytes concat(const bytes& a, const bytes& b);

constexpr size_t heap_bytes = 30 * 1024;

struct decode_result {
  xz_ret ret;
  size_t in_pos;
  bytes out;              // the out_pos bytes written
  bool guard_intact;      // nothing written at or past out_size
  bool init_failed;       // xz_dec_init gave null
  size_t heap_used;       // what xz_dec_init took from the heap
  bool heap_used_by_run;  // xz_dec_run allocated too
  bool heap_released;     // the heap was empty again after xz_dec_end
};

// Decodes stream, followed by `trailing` more bytes in the input (as the
// kernel size follows the stream in the image), into an output of out_size
// bytes, with a heap of heap_size bytes. The input buffer is allocated to its
// exact size, so that AddressSanitizer sees any read past in_size.
decode_result decode_xz(const bytes& stream, size_t out_size, size_t trailing = 0,
                        size_t heap_size = heap_bytes);
