// The header in front of each block: its size, the optional compressed and
// uncompressed sizes, and the filter chain with its properties.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "xz.h"

struct block_header {
  size_t size;  // in bytes, its CRC32 included
  bool has_compressed_size;
  uint64_t compressed_size;
  bool has_uncompressed_size;
  uint64_t uncompressed_size;
  bool arm_filter;     // the ARM branch converter runs after LZMA2
  uint32_t arm_start;  // its start offset
  uint32_t dict_size;  // of LZMA2
};

// Parses the header at in[0, available), whose first byte is not the index
// indicator (0x00). XZ_OK, or XZ_BUF_ERROR if it is cut off, XZ_DATA_ERROR if
// it is damaged, XZ_OPTIONS_ERROR for flags, filters or properties this
// decoder does not support.
xz_ret parse_block_header(const uint8_t* in, size_t available, block_header* h);
