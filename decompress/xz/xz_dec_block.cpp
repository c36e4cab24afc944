#include "xz_bcj_arm.h"
#include "xz_block.h"
#include "xz_block_header.h"
#include "xz_fields.h"

namespace {

// Where a range that starts at pos ends: after its declared size, which must
// fit before limit, or at limit when no size is declared.
bool bounded_end(bool declared_present, uint64_t declared, size_t pos, size_t limit, size_t* end) {
  *end = limit;
  if (!declared_present) return true;
  if (declared > limit - pos) return false;
  *end = pos + static_cast<size_t>(declared);
  return true;
}

// Undoes the filter that ran before LZMA2 on the encoder side and computes
// the check over the block's final output, in one pass when there are both.
uint32_t finish_output(const block_header& h, block_check check, uint8_t* data, size_t size) {
  if (check == block_check::none) {
    if (h.arm_filter) bcj_arm_decode(data, size, h.arm_start);
    return 0;
  }
  return h.arm_filter ? bcj_arm_decode_crc32(data, size, h.arm_start, 0) : xz_crc32(data, size, 0);
}

// Zero bytes that make the compressed data a multiple of four bytes long.
xz_ret skip_padding(xz_buf* b, size_t compressed_size) {
  const size_t padding = (4 - (compressed_size & 3)) & 3;
  if (b->in_size - b->in_pos < padding) return XZ_BUF_ERROR;
  for (size_t i = 0; i < padding; ++i) {
    if (b->in[b->in_pos++] != 0) return XZ_DATA_ERROR;
  }
  return XZ_OK;
}

xz_ret verify_check(xz_buf* b, block_check check, uint32_t crc) {
  if (check == block_check::none) return XZ_OK;
  if (b->in_size - b->in_pos < 4) return XZ_BUF_ERROR;
  const uint32_t stored = read_le32(b->in + b->in_pos);
  b->in_pos += 4;
  return stored == crc ? XZ_OK : XZ_DATA_ERROR;
}

}  // namespace

xz_ret decode_block(lzma2_decoder* lzma2, xz_buf* b, block_check check, block_record* record) {
  block_header h;
  xz_ret ret = parse_block_header(b->in + b->in_pos, b->in_size - b->in_pos, &h);
  if (ret != XZ_OK) return ret;
  b->in_pos += h.size;

  const size_t in_start = b->in_pos;
  const size_t out_start = b->out_pos;
  size_t in_end;
  size_t out_end;
  if (!bounded_end(h.has_compressed_size, h.compressed_size, in_start, b->in_size, &in_end) ||
      !bounded_end(h.has_uncompressed_size, h.uncompressed_size, out_start, b->out_size,
                   &out_end)) {
    return XZ_BUF_ERROR;
  }
  ret = lzma2_decode(lzma2, h.dict_size, b, in_end, out_end);
  if (ret != XZ_STREAM_END) return ret;

  const size_t compressed_size = b->in_pos - in_start;
  const size_t uncompressed_size = b->out_pos - out_start;
  if ((h.has_compressed_size && compressed_size != h.compressed_size) ||
      (h.has_uncompressed_size && uncompressed_size != h.uncompressed_size)) {
    return XZ_DATA_ERROR;
  }

  const uint32_t crc = finish_output(h, check, b->out + out_start, uncompressed_size);
  ret = skip_padding(b, compressed_size);
  if (ret != XZ_OK) return ret;
  ret = verify_check(b, check, crc);
  if (ret != XZ_OK) return ret;

  const size_t check_size = check == block_check::crc32 ? 4 : 0;
  record->unpadded_size = uint64_t{h.size} + compressed_size + check_size;
  record->uncompressed_size = uncompressed_size;
  return XZ_OK;
}
