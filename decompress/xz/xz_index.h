// The index after the last block: one record per block. The decoder keeps no
// list of its blocks; it keeps their number and a CRC-32 over their records,
// and computes the same over the index to compare.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "xz.h"
#include "xz_block.h"

struct block_records {
  uint64_t count;
  uint32_t crc;
};

void add_block_record(block_records* records, const block_record& record);

// Reads the index at b->in_pos (its indicator byte 0x00 included) and checks
// it against the blocks decoded. XZ_OK with *index_size set, or an error.
xz_ret read_index(xz_buf* b, const block_records& decoded, size_t* index_size);
