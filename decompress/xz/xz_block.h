// A block: its header, LZMA2 data (optionally followed by the ARM branch
// converter), padding to a multiple of four bytes, and the check.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "xz.h"
#include "xz_lzma2.h"

enum class block_check { none, crc32 };

// What the index says about a block.
struct block_record {
  uint64_t unpadded_size;  // header, compressed data and check, without padding
  uint64_t uncompressed_size;
};

// Decodes the block at b->in_pos into b->out at b->out_pos and advances
// both. XZ_OK or an error; nothing is written at or past b->out_size.
xz_ret decode_block(lzma2_decoder* lzma2, xz_buf* b, block_check check, block_record* record);
