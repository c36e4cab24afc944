// XZ decoder: one .xz stream decoded in a single call from memory into
// memory. The output buffer serves as the LZMA2 dictionary, so no dictionary
// is allocated; the decoder's state comes from heap_alloc.
//
// Supported: integrity checks None and CRC32; a filter chain of LZMA2 alone
// or after the ARM branch converter. Every other setting is reported as
// XZ_OPTIONS_ERROR. Nothing is ever written at or beyond out_size.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum xz_mode {
  XZ_SINGLE,  // the whole stream in one xz_dec_run call
};

enum xz_ret : int {
  XZ_OK,
  XZ_STREAM_END,
  XZ_UNSUPPORTED_CHECK,
  XZ_MEM_ERROR,
  XZ_MEMLIMIT_ERROR,
  XZ_FORMAT_ERROR,
  XZ_OPTIONS_ERROR,
  XZ_DATA_ERROR,
  XZ_BUF_ERROR,
};

struct xz_buf {
  const uint8_t* in;
  size_t in_pos;
  size_t in_size;
  uint8_t* out;
  size_t out_pos;
  size_t out_size;
};

struct xz_dec;

// The CRC-32 table, in the zero-initialised area; filled by xz_crc32_init.
extern uint32_t crc32_table[256];

void xz_crc32_init();
uint32_t xz_crc32(const uint8_t* buf, size_t size, uint32_t crc);

// Null when the state does not fit the heap.
xz_dec* xz_dec_init(xz_mode mode, uint32_t dict_max);
xz_ret xz_dec_run(xz_dec* s, xz_buf* b);
void xz_dec_end(xz_dec* s);
