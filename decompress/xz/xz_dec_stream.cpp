// The stream: header, blocks, index and footer, decoded in one call. The
// decoder's only state is the LZMA2 decoder; everything about the stream
// lives in this call's locals.
#include <string.h>

#include "decompress/heap.h"
#include "xz.h"
#include "xz_block.h"
#include "xz_fields.h"
#include "xz_index.h"
#include "xz_lzma2.h"

struct xz_dec {
  lzma2_decoder lzma2;
};

namespace {

constexpr size_t header_size = 12;  // magic, flags, CRC32 of the flags
constexpr size_t footer_size = 12;  // CRC32, backward size, flags, magic
constexpr uint8_t header_magic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr uint8_t footer_magic[2] = {'Y', 'Z'};
constexpr uint8_t check_none = 0x00;
constexpr uint8_t check_crc32 = 0x01;

// Stream flags: a zero byte, then the check ID in the low four bits.
struct stream_flags {
  uint8_t bytes[2];
};

xz_ret read_stream_header(xz_buf* b, stream_flags* flags, block_check* check) {
  // The magic bytes that are there decide first: input that is not XZ is
  // reported as such however short it is.
  const size_t available = b->in_size - b->in_pos;
  const uint8_t* in = b->in + b->in_pos;
  const size_t magic_present = available < sizeof header_magic ? available : sizeof header_magic;
  if (memcmp(in, header_magic, magic_present) != 0) return XZ_FORMAT_ERROR;
  if (available < header_size) return XZ_BUF_ERROR;
  if (xz_crc32(in + 6, 2, 0) != read_le32(in + 8)) return XZ_DATA_ERROR;
  if (in[6] != 0 || (in[7] != check_none && in[7] != check_crc32)) return XZ_OPTIONS_ERROR;
  flags->bytes[0] = in[6];
  flags->bytes[1] = in[7];
  *check = in[7] == check_crc32 ? block_check::crc32 : block_check::none;
  b->in_pos += header_size;
  return XZ_OK;
}

// The backward size is the index size in units of four bytes, minus one.
xz_ret read_stream_footer(xz_buf* b, const stream_flags& flags, size_t index_size) {
  if (b->in_size - b->in_pos < footer_size) return XZ_BUF_ERROR;
  const uint8_t* in = b->in + b->in_pos;
  if (memcmp(in + 10, footer_magic, sizeof footer_magic) != 0) return XZ_DATA_ERROR;
  if (xz_crc32(in + 4, 6, 0) != read_le32(in)) return XZ_DATA_ERROR;
  if (in[8] != flags.bytes[0] || in[9] != flags.bytes[1]) return XZ_DATA_ERROR;
  if (read_le32(in + 4) != (index_size >> 2) - 1) return XZ_DATA_ERROR;
  b->in_pos += footer_size;
  return XZ_OK;
}

xz_ret decode_blocks(xz_dec* s, xz_buf* b, block_check check, block_records* records) {
  for (;;) {
    if (b->in_pos == b->in_size) return XZ_BUF_ERROR;
    if (b->in[b->in_pos] == 0x00) return XZ_OK;  // the index indicator
    block_record record;
    const xz_ret ret = decode_block(&s->lzma2, b, check, &record);
    if (ret != XZ_OK) return ret;
    add_block_record(records, record);
  }
}

}  // namespace

// Single-call mode is the only mode, and the output is the dictionary, so
// the dictionary limit does not apply.
xz_dec* xz_dec_init(xz_mode, uint32_t) {
  xz_dec* s = static_cast<xz_dec*>(heap_alloc(static_cast<int32_t>(sizeof(xz_dec))));
  if (s != nullptr) lzma2_init(&s->lzma2);
  return s;
}

// Decodes the stream that starts at b->in_pos and stops right after its
// footer; whatever follows in the input is not read.
xz_ret xz_dec_run(xz_dec* s, xz_buf* b) {
  stream_flags flags;
  block_check check;
  xz_ret ret = read_stream_header(b, &flags, &check);
  if (ret != XZ_OK) return ret;
  block_records records = {0, 0};
  ret = decode_blocks(s, b, check, &records);
  if (ret != XZ_OK) return ret;
  size_t index_size;
  ret = read_index(b, records, &index_size);
  if (ret != XZ_OK) return ret;
  ret = read_stream_footer(b, flags, index_size);
  return ret == XZ_OK ? XZ_STREAM_END : ret;
}

void xz_dec_end(xz_dec* s) {
  if (s != nullptr) heap_release(s);
}
