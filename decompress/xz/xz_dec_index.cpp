/*
 * Matches the index against the decoded blocks through a count and a running CRC-32 in place of a
 * list. The records of both sides go through add_block_record, so equal sizes in equal order give
 * equal results. Blocks must be added in stream order, because the CRC depends on it.
 */
#include "xz_fields.h"
#include "xz_index.h"

namespace {

void store_le64(uint8_t* p, uint64_t value) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

xz_ret read_records(xz_cursor* c, uint64_t count, block_records* records) {
  for (uint64_t i = 0; i < count; ++i) {
    block_record record;
    if (!read_vli(c, &record.unpadded_size) || !read_vli(c, &record.uncompressed_size)) {
      return XZ_DATA_ERROR;
    }
    add_block_record(records, record);
  }
  return XZ_OK;
}

}  // namespace

void add_block_record(block_records* records, const block_record& record) {
  uint8_t bytes[16];
  store_le64(bytes, record.unpadded_size);
  store_le64(bytes + 8, record.uncompressed_size);
  records->crc = xz_crc32(bytes, sizeof bytes, records->crc);
  ++records->count;
}

xz_ret read_index(xz_buf* b, const block_records& decoded, size_t* index_size) {
  const size_t start = b->in_pos;
  // The caller has already seen the indicator byte at start, so start + 1 is at most in_size.
  xz_cursor c = {b->in, start + 1, b->in_size};  // after the indicator
  uint64_t count;
  if (!read_vli(&c, &count)) return XZ_DATA_ERROR;
  // Checked before the records are read, which bounds that loop by the number of blocks decoded.
  if (count != decoded.count) return XZ_DATA_ERROR;
  block_records listed = {0, 0};
  const xz_ret ret = read_records(&c, count, &listed);
  if (ret != XZ_OK) return ret;
  if (listed.crc != decoded.crc) return XZ_DATA_ERROR;

  // Zero bytes up to a multiple of four, then the CRC32 of all before it.
  for (; ((c.pos - start) & 3) != 0; ++c.pos) {
    if (c.pos == c.end) return XZ_BUF_ERROR;
    if (b->in[c.pos] != 0) return XZ_DATA_ERROR;
  }
  if (c.end - c.pos < 4) return XZ_BUF_ERROR;
  if (xz_crc32(b->in + start, c.pos - start, 0) != read_le32(b->in + c.pos)) return XZ_DATA_ERROR;
  // The size includes the CRC field and is a multiple of four, as the footer's backward size
  // needs.
  b->in_pos = c.pos + 4;
  *index_size = b->in_pos - start;
  return XZ_OK;
}
