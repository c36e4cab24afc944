/*
 * Builds a stream in two stages: add_block encodes blocks and keeps a size record for each, then
 * assemble puts the header before them and the index and footer after them. The check must be
 * chosen before blocks are added, because add_block reads it to decide what follows the data.
 * Checksums are computed over the fields as they stand, deliberate errors included, so a decoder
 * gets past the CRC and has to judge the field itself.
 */
#include "xz_stream_builder.h"

#include <lzma.h>

namespace {

uint32_t crc32_of(const bytes& data, size_t start = 0) {
  return lzma_crc32(data.data() + start, data.size() - start, 0);
}

void append(bytes* out, const bytes& more) { out->insert(out->end(), more.begin(), more.end()); }

void pad_to_four(bytes* out, size_t start) {
  while ((out->size() - start) % 4 != 0) out->push_back(0);
}

bytes stream_header(const uint8_t flags[2]) {
  bytes h = {0xFD, '7', 'z', 'X', 'Z', 0x00, flags[0], flags[1]};
  append_le32(&h, lzma_crc32(flags, 2, 0));
  return h;
}

}  // namespace

void append_le32(bytes* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Seven bits go in each byte, lowest first, with the top bit set on all but the last. 300 becomes
// 0xAC 0x02, and 0 is a single 0x00.
bytes encode_vli(uint64_t value) {
  bytes out;
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
  return out;
}

bytes lzma2_filter(uint8_t dict_bits) { return {0x21, 0x01, dict_bits}; }

void xz_stream_parts::set_check(uint8_t id) {
  check_id = id;
  header_flags[1] = id;
  footer_flags[1] = id;
}

void xz_stream_parts::add_block(const xz_block_fields& block) {
  bytes header = {0x00, block.flags};
  if (block.flags & 0x40) {
    append(&header, encode_vli(block.data.size() + block.compressed_size_error));
  }
  if (block.flags & 0x80) {
    append(&header, encode_vli(block.uncompressed.size() + block.uncompressed_size_error));
  }
  append(&header, block.filter_flags);
  append(&header, block.header_padding);
  while ((header.size() + 4) % 4 != 0) header.push_back(0);
  // The size counts the CRC that is appended next. With one three-byte filter the header is 5
  // bytes, padded to 8, plus 4 for the CRC: 12 / 4 - 1 stores 2.
  header[0] = static_cast<uint8_t>((header.size() + 4) / 4 - 1);
  append_le32(&header, crc32_of(header));

  const size_t start = blocks.size();
  append(&blocks, header);
  append(&blocks, block.data);
  pad_to_four(&blocks, start);
  size_t check_size = 0;
  if (check_id == 0x01) {
    append_le32(&blocks, crc32_of(block.uncompressed));
    check_size = 4;
  }
  // The index wants the size without the block padding, so it is summed from the parts, not taken
  // from the growth of blocks.
  records.push_back({header.size() + block.data.size() + check_size, block.uncompressed.size()});
}

bytes xz_stream_parts::assemble() const {
  bytes stream = stream_header(header_flags);
  append(&stream, blocks);

  const size_t index_start = stream.size();
  stream.push_back(0x00);
  append(&stream, encode_vli(records.size()));
  for (const auto& r : records) {
    append(&stream, encode_vli(r.unpadded_size));
    append(&stream, encode_vli(r.uncompressed_size));
  }
  pad_to_four(&stream, index_start);
  append_le32(&stream, crc32_of(stream, index_start));
  const size_t index_size = stream.size() - index_start;

  bytes footer;
  append_le32(&footer, static_cast<uint32_t>(index_size / 4 - 1 + backward_size_error));
  footer.push_back(footer_flags[0]);
  footer.push_back(footer_flags[1]);
  bytes crc;
  append_le32(&crc, crc32_of(footer));
  // The CRC is computed over the fields that follow it, so they are built first and appended after
  // it.
  append(&stream, crc);
  append(&stream, footer);
  stream.push_back('Y');
  stream.push_back('Z');
  return stream;
}
