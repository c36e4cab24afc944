// The decoder on hand-built streams: the rules of LZMA2 chunks, the options
// a block header may carry, and the agreement of index and footer with the
// blocks. Each case changes one thing of an otherwise valid stream.
#include <gtest/gtest.h>

#include <string>

#include "xz_stream_builder.h"
#include "xz_test_support.h"

namespace {

bytes to_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// The header tests keep the default check; the chunk tests pass no_check.
bytes one_block_stream(const xz_block_fields& block, uint8_t check_id = 0x01) {
  xz_stream_parts parts;
  parts.set_check(check_id);
  parts.add_block(block);
  return parts.assemble();
}

// Without a check, a decoder that ignored a chunk rule would decode the
// stream to the end; the rule alone must reject it.
constexpr uint8_t no_check = 0x00;

// Damage can show as invalid data or as a decoder that runs out of input or output room, so either
// code counts as a rejection.
bool is_corrupt(xz_ret ret) { return ret == XZ_DATA_ERROR || ret == XZ_BUF_ERROR; }

// --- LZMA2 chunks made of stored bytes only ---

struct stored_case {
  const char* name;
  bytes lzma2;
  const char* carried;  // the bytes the chunks carry: the block's check and index say so
  bool valid;
};

// The first byte of a chunk is its control byte: 0x01 resets the dictionary, 0x02 keeps it and
// 0x00 ends the data. The two bytes after it hold the size minus one, high byte first, so 0x00,
// 0x02 announces the three bytes "abc". In chunk_longer_than_the_data, 0x00, 0x09 announces ten
// bytes where two follow.
const stored_case stored_cases[] = {
    {"one_chunk", {0x01, 0x00, 0x02, 'a', 'b', 'c', 0x00}, "abc", true},
    {"chunk_keeping_the_dictionary",
     {0x01, 0x00, 0x00, 'a', 0x02, 0x00, 0x01, 'b', 'c', 0x00},
     "abc",
     true},
    {"dictionary_reset_inside_the_block",
     {0x01, 0x00, 0x00, 'a', 0x01, 0x00, 0x01, 'b', 'c', 0x00},
     "abc",
     true},
    {"no_chunks", {0x00}, "", true},
    {"first_chunk_keeps_the_dictionary", {0x02, 0x00, 0x00, 'a', 0x00}, "a", false},
    {"invalid_control_byte", {0x01, 0x00, 0x00, 'a', 0x03, 0x00}, "a", false},
    {"last_invalid_control_byte", {0x01, 0x00, 0x00, 'a', 0x7F, 0x00}, "a", false},
    {"chunk_longer_than_the_data", {0x01, 0x00, 0x09, 'a', 'b'}, "ab", false},
    {"no_end_marker", {0x01, 0x00, 0x00, 'a'}, "a", false},
};

// gtest picks this up for failure messages; without it the parameter would be printed as a dump of
// its bytes.
void PrintTo(const stored_case& c, std::ostream* os) { *os << c.name; }

class stored_chunks : public ::testing::TestWithParam<stored_case> {};

TEST_P(stored_chunks, follow_the_chunk_rules) {
  const bytes carried = to_bytes(GetParam().carried);
  const bytes stream =
      one_block_stream({0x00, lzma2_filter(), GetParam().lzma2, carried}, no_check);
  // Eight bytes of spare room, so that surplus output can show up as a difference instead of being
  // stopped by the end of the buffer.
  const decode_result r = decode_xz(stream, carried.size() + 8, 4);
  if (GetParam().valid) {
    EXPECT_EQ(r.ret, XZ_STREAM_END);
    EXPECT_EQ(r.out, carried);
  } else {
    EXPECT_TRUE(is_corrupt(r.ret)) << r.ret;
  }
  EXPECT_TRUE(r.guard_intact);
}

// The case names become parts of test names, so they must be unique and hold only letters, digits
// and underscores. The same goes for the other tables here.
INSTANTIATE_TEST_SUITE_P(lzma2, stored_chunks, ::testing::ValuesIn(stored_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- LZMA chunks: one made by xz, then changed ---

// One LZMA chunk (control 0xE0: dictionary reset and properties) and the end
// marker, as xz writes for a few KiB.
struct lzma_chunk {
  // Must stay declared before data, whose initializer compresses it: members are initialized in
  // declaration order.
  bytes text = text_like(3000, 21);
  bytes data = run_xz(text, "--format=raw --lzma2=preset=0");

  // The size minus one has 21 bits: the low five of the control byte, then two bytes. For 3000
  // bytes the field is 2999 = 0x0BB7, so the control byte adds nothing and the next two are 0x0B
  // and 0xB7.
  size_t unpacked() const { return ((data[0] & 0x1Fu) << 16 | data[1] << 8 | data[2]) + 1u; }
  size_t packed() const { return (data[3] << 8 | data[4]) + 1u; }
  // Keeps the top three control bits. n must lie between 1 and 0x200000, as a larger value would
  // spill into those bits.
  void set_unpacked(size_t n) {
    data[0] = static_cast<uint8_t>((data[0] & 0xE0) | ((n - 1) >> 16));
    data[1] = static_cast<uint8_t>((n - 1) >> 8);
    data[2] = static_cast<uint8_t>(n - 1);
  }
  // n must lie between 1 and 0x10000; higher bits would be lost. The field counts the compressed
  // data without the properties byte.
  void set_packed(size_t n) {
    data[3] = static_cast<uint8_t>((n - 1) >> 8);
    data[4] = static_cast<uint8_t>(n - 1);
  }
  // Drops the end marker so that another chunk can follow.
  bytes without_end() const { return bytes(data.begin(), data.end() - 1); }
};

// Packs the three values into one byte: lzma_props(4, 1, 0) is (0 * 5 + 1) * 9 + 4 = 13. The
// largest valid byte is (4 * 5 + 4) * 9 + 8 = 224, which is why a case below uses 225.
constexpr uint8_t lzma_props(unsigned lc, unsigned lp, unsigned pb) {
  return static_cast<uint8_t>((pb * 5 + lp) * 9 + lc);
}

struct lzma_case {
  const char* name;
  // Changes the chunk in place, and also the expected bytes if the block is to decode to something
  // else.
  void (*edit)(lzma_chunk* c, bytes* expected);
  bool valid;
};

// The top three control bits select what an LZMA chunk resets: 0xE0 dictionary, state and
// properties, 0xC0 state and properties, 0xA0 the state alone, 0x80 nothing. The edits swap these
// bits and keep the low five, which belong to the unpacked size.
const lzma_case lzma_cases[] = {
    {"as_made", [](lzma_chunk*, bytes*) {}, true},
    {"after_a_stored_chunk",
     [](lzma_chunk* c, bytes* expected) {
       // The LZMA chunk still resets the dictionary itself, so it may follow a stored one.
       c->data = concat({0x01, 0x00, 0x02, 'x', 'y', 'z'}, c->data);
       *expected = concat(to_bytes("xyz"), *expected);
     },
     true},
    {"lc_plus_lp_above_4", [](lzma_chunk* c, bytes*) { c->data[5] = lzma_props(4, 1, 0); }, false},
    {"properties_out_of_range", [](lzma_chunk* c, bytes*) { c->data[5] = 225; }, false},
    {"unpacked_size_one_more", [](lzma_chunk* c, bytes*) { c->set_unpacked(c->unpacked() + 1); },
     false},
    {"unpacked_size_one_less", [](lzma_chunk* c, bytes*) { c->set_unpacked(c->unpacked() - 1); },
     false},
    {"packed_size_one_more", [](lzma_chunk* c, bytes*) { c->set_packed(c->packed() + 1); }, false},
    {"packed_size_one_less", [](lzma_chunk* c, bytes*) { c->set_packed(c->packed() - 1); }, false},
    {"first_chunk_keeps_the_dictionary",
     [](lzma_chunk* c, bytes*) { c->data[0] = (c->data[0] & 0x1F) | 0xC0; }, false},
    {"first_chunk_resets_nothing", [](lzma_chunk* c, bytes*) { c->data[0] &= 0x9F; }, false},
    // After a stored chunk that resets the dictionary, an LZMA chunk must
    // bring new properties; resetting the state is not enough.
    {"state_reset_after_dictionary_reset",
     [](lzma_chunk* c, bytes*) {
       // Copied before c->data is rebuilt below. The copy keeps its end marker, which then closes
       // the whole sequence.
       bytes again = c->data;
       again[0] = (again[0] & 0x1F) | 0xA0;
       // Index 5 follows the control byte and the two size fields. The packed size does not count
       // this byte, so it stays right.
       again.erase(again.begin() + 5);  // no properties byte
       c->data = concat(concat(c->without_end(), {0x01, 0x00, 0x00, 'q'}), again);
     },
     false},
};

void PrintTo(const lzma_case& c, std::ostream* os) { *os << c.name; }

class lzma_chunks : public ::testing::TestWithParam<lzma_case> {};

TEST_P(lzma_chunks, follow_the_chunk_rules) {
  lzma_chunk chunk;
  // The edits rely on fixed offsets into a single chunk. These checks stop the test if xz made
  // several chunks or another kind; the 7 is six header bytes plus the end marker.
  ASSERT_EQ(chunk.data[0] & 0xE0, 0xE0);
  ASSERT_EQ(chunk.unpacked(), chunk.text.size());
  ASSERT_EQ(chunk.packed() + 7, chunk.data.size());  // header, data, end marker
  bytes expected = chunk.text;
  GetParam().edit(&chunk, &expected);
  // Built after the edit, so the sizes recorded for the block follow the edited chunk and expected
  // bytes. An invalid case is thus left with the chunk's own fault.
  const bytes stream = one_block_stream({0x00, lzma2_filter(), chunk.data, expected}, no_check);
  const decode_result r = decode_xz(stream, expected.size() + 8, 4);
  if (GetParam().valid) {
    EXPECT_EQ(r.ret, XZ_STREAM_END);
    // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of bytes.
    EXPECT_TRUE(r.out == expected);
  } else {
    EXPECT_TRUE(is_corrupt(r.ret)) << r.ret;
  }
  EXPECT_TRUE(r.guard_intact);
}

INSTANTIATE_TEST_SUITE_P(lzma2, lzma_chunks, ::testing::ValuesIn(lzma_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Block headers ---

struct header_case {
  const char* name;
  // The low two bits hold the number of filters minus one; 0x40 and 0x80 announce a declared
  // compressed and uncompressed size.
  uint8_t flags;
  // For each filter in turn: its ID, the size of its properties, and the properties.
  bytes filter_flags;
  const char* xz_options;  // makes the block's data
  xz_ret expected;         // XZ_STREAM_END, XZ_OPTIONS_ERROR or XZ_DATA_ERROR
  bytes padding = {};
  // How far the declared size is off the real one; the cases that use it also set the flag that
  // declares that size.
  int compressed_size_error = 0;
  int uncompressed_size_error = 0;
};

const char* const plain = "--format=raw --lzma2=preset=0";
const char* const arm = "--format=raw --arm --lzma2=preset=0";
const char* const arm_4096 = "--format=raw --arm=start=4096 --lzma2=preset=0";

// Filter 0x21 is LZMA2 with one dictionary size byte, where 16 stands for 1 MiB; 0x07 is ARM with
// no properties or a four-byte little-endian start. Thus 0x00, 0x10, 0x00, 0x00 is 4096, matching
// arm_4096, while 0x02, 0x10, 0x00, 0x00 is 4098 and no multiple of four. 0xA1, 0x00 spells ID
// 0x21 in two bytes where one is enough, and a property size of 0x7F reaches past the header.
const header_case header_cases[] = {
    {"lzma2", 0x00, {0x21, 0x01, 16}, plain, XZ_STREAM_END},
    {"largest_dictionary", 0x00, {0x21, 0x01, 40}, plain, XZ_STREAM_END},
    {"dictionary_above_largest", 0x00, {0x21, 0x01, 41}, plain, XZ_OPTIONS_ERROR},
    {"dictionary_reserved_bits", 0x00, {0x21, 0x01, 0x40 | 16}, plain, XZ_OPTIONS_ERROR},
    {"lzma2_two_property_bytes", 0x00, {0x21, 0x02, 16, 0}, plain, XZ_OPTIONS_ERROR},
    {"arm_then_lzma2", 0x01, {0x07, 0x00, 0x21, 0x01, 16}, arm, XZ_STREAM_END},
    {"arm_start_offset",
     0x01,
     {0x07, 0x04, 0x00, 0x10, 0x00, 0x00, 0x21, 0x01, 16},
     arm_4096,
     XZ_STREAM_END},
    {"arm_unaligned_start_offset",
     0x01,
     {0x07, 0x04, 0x02, 0x10, 0x00, 0x00, 0x21, 0x01, 16},
     arm,
     XZ_OPTIONS_ERROR},
    {"arm_one_property_byte", 0x01, {0x07, 0x01, 0x00, 0x21, 0x01, 16}, arm, XZ_OPTIONS_ERROR},
    {"arm_alone", 0x00, {0x07, 0x00}, arm, XZ_OPTIONS_ERROR},
    {"lzma2_before_arm", 0x01, {0x21, 0x01, 16, 0x07, 0x00}, arm, XZ_OPTIONS_ERROR},
    {"x86_then_lzma2", 0x01, {0x04, 0x00, 0x21, 0x01, 16}, plain, XZ_OPTIONS_ERROR},
    {"three_filters", 0x02, {0x07, 0x00, 0x07, 0x00, 0x21, 0x01, 16}, arm, XZ_OPTIONS_ERROR},
    {"reserved_block_flag", 0x04, {0x21, 0x01, 16}, plain, XZ_OPTIONS_ERROR},
    {"nonzero_header_padding", 0x00, {0x21, 0x01, 16}, plain, XZ_OPTIONS_ERROR, {0x01}},
    {"filter_properties_past_the_header", 0x00, {0x21, 0x7F, 16}, plain, XZ_DATA_ERROR},
    {"filter_id_with_superfluous_zero_byte", 0x00, {0xA1, 0x00, 0x01, 16}, plain, XZ_DATA_ERROR},
    {"declared_sizes", 0xC0, {0x21, 0x01, 16}, plain, XZ_STREAM_END},
    {"declared_compressed_size_one_more", 0x40, {0x21, 0x01, 16}, plain, XZ_DATA_ERROR, {}, 1},
    {"declared_compressed_size_one_less", 0x40, {0x21, 0x01, 16}, plain, XZ_DATA_ERROR, {}, -1},
    {"declared_uncompressed_size_one_more", 0x80, {0x21, 0x01, 16}, plain, XZ_DATA_ERROR, {}, 0, 1},
    {"declared_uncompressed_size_one_less",
     0x80,
     {0x21, 0x01, 16},
     plain,
     XZ_DATA_ERROR,
     {},
     0,
     -1},
};

void PrintTo(const header_case& c, std::ostream* os) { *os << c.name; }

class block_headers : public ::testing::TestWithParam<header_case> {};

TEST_P(block_headers, carry_only_supported_options) {
  const header_case& c = GetParam();
  const bytes code = arm_like(5000, 22);
  xz_block_fields block = {c.flags,   c.filter_flags,          run_xz(code, c.xz_options), code,
                           c.padding, c.compressed_size_error, c.uncompressed_size_error};
  // Room for more than the block holds: the block's own sizes must limit it.
  const decode_result r = decode_xz(one_block_stream(block), code.size() + 8, 4);
  // Damage may surface as either code, but an unsupported option must be reported as exactly that.
  if (c.expected == XZ_DATA_ERROR) {
    EXPECT_TRUE(is_corrupt(r.ret)) << r.ret;
  } else {
    EXPECT_EQ(r.ret, c.expected);
  }
  if (c.expected == XZ_STREAM_END) EXPECT_TRUE(r.out == code);
  EXPECT_TRUE(r.guard_intact);
}

INSTANTIATE_TEST_SUITE_P(blocks, block_headers, ::testing::ValuesIn(header_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Stream header, index and footer ---

struct stream_case {
  const char* name;
  void (*edit)(xz_stream_parts* parts);
  xz_ret expected;  // XZ_STREAM_END, XZ_OPTIONS_ERROR or XZ_DATA_ERROR
};

// Where a case sets reserved header flags, it sets the footer alike, so that a mismatch between
// the two cannot be the reason for the rejection. The blocks differ in size, so swapping their
// records really changes the index.
const stream_case stream_cases[] = {
    {"as_built", [](xz_stream_parts*) {}, XZ_STREAM_END},
    {"index_lists_an_extra_block", [](xz_stream_parts* p) { p->records.push_back(p->records[0]); },
     XZ_DATA_ERROR},
    {"index_misses_a_block", [](xz_stream_parts* p) { p->records.pop_back(); }, XZ_DATA_ERROR},
    {"index_uncompressed_size_off",
     [](xz_stream_parts* p) { p->records[0].uncompressed_size += 1; }, XZ_DATA_ERROR},
    {"index_unpadded_size_off", [](xz_stream_parts* p) { p->records[1].unpadded_size += 4; },
     XZ_DATA_ERROR},
    {"index_records_swapped", [](xz_stream_parts* p) { std::swap(p->records[0], p->records[1]); },
     XZ_DATA_ERROR},
    {"footer_flags_differ", [](xz_stream_parts* p) { p->footer_flags[1] = 0x00; }, XZ_DATA_ERROR},
    {"backward_size_off", [](xz_stream_parts* p) { p->backward_size_error = 1; }, XZ_DATA_ERROR},
    {"reserved_check", [](xz_stream_parts* p) { p->header_flags[1] = p->footer_flags[1] = 0x02; },
     XZ_OPTIONS_ERROR},
    {"reserved_stream_flags",
     [](xz_stream_parts* p) { p->header_flags[0] = p->footer_flags[0] = 0x01; }, XZ_OPTIONS_ERROR},
    {"check_bits_reserved",
     [](xz_stream_parts* p) { p->header_flags[1] = p->footer_flags[1] = 0x11; }, XZ_OPTIONS_ERROR},
    {"blocks_carry_a_check_the_header_does_not_name",
     [](xz_stream_parts* p) { p->header_flags[1] = p->footer_flags[1] = 0x00; }, XZ_DATA_ERROR},
};

void PrintTo(const stream_case& c, std::ostream* os) { *os << c.name; }

class stream_parts : public ::testing::TestWithParam<stream_case> {};

TEST_P(stream_parts, must_agree_with_the_blocks) {
  const bytes first = text_like(2000, 23);
  const bytes second = text_like(3000, 24);
  xz_stream_parts parts;
  parts.add_block({0x00, lzma2_filter(), run_xz(first, plain), first});
  parts.add_block({0x00, lzma2_filter(), run_xz(second, plain), second});
  // Runs after both blocks are added, because the edits reach into records[0] and records[1], and
  // before assemble writes the stream out.
  GetParam().edit(&parts);
  // The output room is exactly the sum of both blocks, so the valid stream must finish with its
  // buffer full.
  const decode_result r = decode_xz(parts.assemble(), first.size() + second.size(), 4);
  if (GetParam().expected == XZ_DATA_ERROR) {
    EXPECT_TRUE(is_corrupt(r.ret)) << r.ret;
  } else {
    EXPECT_EQ(r.ret, GetParam().expected);
  }
  if (GetParam().expected == XZ_STREAM_END) EXPECT_TRUE(r.out == concat(first, second));
}

INSTANTIATE_TEST_SUITE_P(streams, stream_parts, ::testing::ValuesIn(stream_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(xz_dec_format, a_stream_without_blocks_decodes_to_nothing) {
  xz_stream_parts parts;
  // With no output room at all, the decoder must still get through index and footer to
  // XZ_STREAM_END.
  const decode_result r = decode_xz(parts.assemble(), 0, 4);
  EXPECT_EQ(r.ret, XZ_STREAM_END);
  EXPECT_TRUE(r.out.empty());
}

}  // namespace
