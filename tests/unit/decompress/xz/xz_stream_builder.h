// Builds .xz streams field by field, with correct CRCs, so that a test can
// set one field to what no encoder writes and see the decoder reject it.
#pragma once
#include <stdint.h>

#include <vector>

#include "xz_test_support.h"

struct xz_block_fields {
  uint8_t flags;                  // block flags: number of filters - 1, size bits
  bytes filter_flags;             // the encoded filter flags, LZMA2 last
  bytes data;                     // the compressed data
  bytes uncompressed;             // what data decodes to
  bytes header_padding = {};      // zero bytes are added to reach a multiple of 4
  int compressed_size_error = 0;  // added to the declared sizes
  int uncompressed_size_error = 0;
};

struct xz_index_record {
  uint64_t unpadded_size;
  uint64_t uncompressed_size;
};

struct xz_stream_parts {
  uint8_t check_id = 0x01;  // 0x00 none, 0x01 CRC32: what the blocks carry
  uint8_t header_flags[2] = {0x00, 0x01};
  uint8_t footer_flags[2] = {0x00, 0x01};
  bytes blocks;
  std::vector<xz_index_record> records;
  int backward_size_error = 0;  // added to the footer's backward size

  void set_check(uint8_t id);  // the check and both copies of the flags
  void add_block(const xz_block_fields& block);
  bytes assemble() const;
};

bytes lzma2_filter(uint8_t dict_bits = 16);  // LZMA2 filter flags
bytes encode_vli(uint64_t value);
void append_le32(bytes* out, uint32_t value);
