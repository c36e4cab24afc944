/*
 * Verifies a block header's CRC32 before interpreting anything but its length, then moves one
 * cursor through the optional sizes, the filter flags and the padding, in stream order. The
 * cursor's end is where the CRC32 begins. Results go straight into the caller's block_header, so a
 * failed parse can leave it partly filled.
 */
#include "xz_block_header.h"

#include "xz_fields.h"

namespace {

constexpr uint8_t flags_filter_count = 0x03;  // number of filters - 1
constexpr uint8_t flags_reserved = 0x3C;
constexpr uint8_t flags_compressed_size = 0x40;
constexpr uint8_t flags_uncompressed_size = 0x80;
constexpr size_t filters_max = 2;  // the ARM converter, then LZMA2

constexpr uint64_t filter_arm = 0x07;
constexpr uint64_t filter_lzma2 = 0x21;
constexpr uint8_t lzma2_dict_bits_max = 40;

struct filter_flags {
  uint64_t id;
  uint64_t props_size;
  const uint8_t* props;
};

bool read_filter_flags(xz_cursor* c, filter_flags* f) {
  if (!read_vli(c, &f->id) || !read_vli(c, &f->props_size)) return false;
  // Comparing with the bytes left avoids a sum that a huge 64-bit size could wrap, and makes the
  // narrowing below lossless.
  if (f->props_size > c->end - c->pos) return false;
  f->props = c->data + c->pos;
  c->pos += static_cast<size_t>(f->props_size);
  return true;
}

// The converter's properties are empty (start offset 0) or a 32-bit start
// offset, which must be a multiple of 4 as instructions are.
xz_ret parse_arm_filter(const filter_flags& f, block_header* h) {
  if (f.id != filter_arm) return XZ_OPTIONS_ERROR;
  if (f.props_size == 0) {
    h->arm_start = 0;
  } else if (f.props_size == 4) {
    h->arm_start = read_le32(f.props);
    if ((h->arm_start & 3) != 0) return XZ_OPTIONS_ERROR;
  } else {
    return XZ_OPTIONS_ERROR;
  }
  h->arm_filter = true;
  return XZ_OK;
}

// One property byte: the dictionary size, 2 or 3 times a power of two from
// 4 KiB up, or 4 GiB - 1 for the largest value.
xz_ret parse_lzma2_filter(const filter_flags& f, block_header* h) {
  if (f.id != filter_lzma2 || f.props_size != 1) return XZ_OPTIONS_ERROR;
  const uint8_t bits = f.props[0];
  if (bits > lzma2_dict_bits_max) return XZ_OPTIONS_ERROR;
  // The low bit picks 2 or 3, the others the shift: 0 gives 2 << 11 = 4 KiB, 39 gives 3 << 30 = 3
  // GiB. For 40 the shift would push the 2 out of 32 bits.
  h->dict_size =
      bits == lzma2_dict_bits_max ? UINT32_MAX : (2u | (bits & 1u)) << ((bits >> 1) + 11);
  return XZ_OK;
}

// With LZMA2 alone arm_start is left unset, so it may be read only when arm_filter is true.
xz_ret parse_filters(xz_cursor* c, size_t count, block_header* h) {
  if (count > filters_max) return XZ_OPTIONS_ERROR;
  filter_flags f;
  h->arm_filter = false;
  if (count == 2) {
    if (!read_filter_flags(c, &f)) return XZ_DATA_ERROR;
    const xz_ret ret = parse_arm_filter(f, h);
    if (ret != XZ_OK) return ret;
  }
  if (!read_filter_flags(c, &f)) return XZ_DATA_ERROR;
  return parse_lzma2_filter(f, h);
}

// An absent size yields 0; only the has_ flag tells it from a stored 0.
bool read_size(xz_cursor* c, bool present, uint64_t* size) {
  *size = 0;
  return !present || read_vli(c, size);
}

}  // namespace

xz_ret parse_block_header(const uint8_t* in, size_t available, block_header* h) {
  // Reads in[0] before the length check, so available must be at least 1. A first byte of 2 means
  // 12 bytes, with the CRC32 at 8.
  h->size = (size_t{in[0]} + 1) * 4;
  if (available < h->size) return XZ_BUF_ERROR;
  const size_t crc_pos = h->size - 4;
  if (xz_crc32(in, crc_pos, 0) != read_le32(in + crc_pos)) return XZ_DATA_ERROR;

  const uint8_t flags = in[1];
  if ((flags & flags_reserved) != 0) return XZ_OPTIONS_ERROR;
  xz_cursor c = {in, 2, crc_pos};
  h->has_compressed_size = (flags & flags_compressed_size) != 0;
  h->has_uncompressed_size = (flags & flags_uncompressed_size) != 0;
  if (!read_size(&c, h->has_compressed_size, &h->compressed_size) ||
      !read_size(&c, h->has_uncompressed_size, &h->uncompressed_size)) {
    return XZ_DATA_ERROR;
  }
  if (h->has_compressed_size && h->compressed_size == 0) return XZ_DATA_ERROR;

  const xz_ret ret = parse_filters(&c, static_cast<size_t>(flags & flags_filter_count) + 1, h);
  if (ret != XZ_OK) return ret;

  // Header padding: zero bytes up to the CRC32.
  for (; c.pos < crc_pos; ++c.pos) {
    // The CRC32 has matched by now, so a nonzero byte is reported as an unsupported header, not as
    // damage.
    if (in[c.pos] != 0) return XZ_OPTIONS_ERROR;
  }
  return XZ_OK;
}
