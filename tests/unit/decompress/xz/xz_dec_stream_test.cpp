// The decoder on streams made by the xz command: every supported setting
// decodes exactly; unsupported settings, damage and a short buffer are
// reported, and nothing is ever written past the output.
#include <gtest/gtest.h>

#include "xz_test_support.h"

namespace {

enum class data_kind { text, random, mixed, arm, one_byte };

// Each kind has its own fixed seed, so both tests of a case build identical input. The seeds also
// keep the two text kinds and the two random runs from repeating each other.
bytes make_data(data_kind kind) {
  switch (kind) {
    case data_kind::text: return text_like(600 * 1024, 1);
    case data_kind::random: return random_bytes(200 * 1024, 2);
    // Long random runs become stored chunks, and the LZMA chunks after them
    // continue the dictionary (matches reach back across the stored bytes).
    case data_kind::mixed: {
      const bytes text = text_like(100 * 1024, 10);
      // The layout is 100 KiB text, 150 KiB random, the same text, 70001 random bytes, the same
      // text again. Repeating the text gives the later chunks something to match across the stored
      // bytes.
      return concat(concat(concat(text, random_bytes(150 * 1024, 11)), text),
                    concat(random_bytes(70001, 12), text));
    }
    // The three extra bytes leave an incomplete instruction at the end, which the ARM filter has
    // to pass through unchanged.
    case data_kind::arm: return arm_like(600 * 1024 + 3, 4);
    case data_kind::one_byte: return {0x42};
  }
  // Reached only for a value outside the enumerators; each named kind returns from the switch.
  return {};
}

// The name also becomes the test's suffix, so it must be unique within its table and use only
// letters, digits and underscores. The options go through a shell in run_xz.
struct stream_case {
  const char* name;
  data_kind data;
  const char* options;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const stream_case& c, std::ostream* os) { *os << c.name; }

// LZMA2 limits lc + lp to 4, and three cases sit on that limit. With blocks of 100000 bytes, the
// 614400 bytes of text take seven blocks, the last holding 14400. The ARM block size of 65537 is
// odd, so block boundaries fall inside instructions and the filter must start afresh in each
// block.
const stream_case supported[] = {
    {"preset_0", data_kind::text, "-0 --check=crc32"},
    {"preset_6", data_kind::text, "-6 --check=crc32"},
    {"preset_9e", data_kind::text, "-9e --check=crc32"},  // 64 MiB dictionary
    {"dictionary_4k", data_kind::text, "--check=crc32 --lzma2=preset=6,dict=4KiB"},
    {"dictionary_256k", data_kind::text, "--check=crc32 --lzma2=preset=6,dict=256KiB"},
    {"lc0_lp0_pb0", data_kind::text, "--check=crc32 --lzma2=preset=6,lc=0,lp=0,pb=0"},
    {"lc4_lp0", data_kind::text, "--check=crc32 --lzma2=preset=6,lc=4,lp=0"},
    {"lc1_lp3_pb4", data_kind::arm, "--check=crc32 --lzma2=preset=6,lc=1,lp=3,pb=4"},
    {"lc0_lp4", data_kind::arm, "--check=crc32 --lzma2=preset=6,lc=0,lp=4,pb=2"},
    {"several_blocks", data_kind::text, "-6 --check=crc32 --block-size=100000"},
    {"incompressible", data_kind::random, "-6 --check=crc32"},
    {"stored_and_lzma_chunks", data_kind::mixed, "-6 --check=crc32"},
    {"check_none", data_kind::text, "-6 --check=none"},
    {"arm_preset_9", data_kind::arm, "--check=crc32 --arm --lzma2=preset=9"},
    {"arm_several_blocks", data_kind::arm,
     "--check=crc32 --arm --lzma2=preset=6 --block-size=65537"},
    {"arm_start_offset", data_kind::arm, "--check=crc32 --arm=start=4096 --lzma2=preset=6"},
    {"arm_check_none", data_kind::arm, "--check=none --arm --lzma2=preset=6"},
    {"one_byte", data_kind::one_byte, "--check=crc32 --arm --lzma2"},
};

class supported_stream : public ::testing::TestWithParam<stream_case> {};

// The output has no spare byte, so the decoder must finish the index and footer after the output
// is already full. An in_pos equal to the stream size shows that the four trailing bytes were left
// unread.
TEST_P(supported_stream, decodes_exactly_into_an_output_of_its_size) {
  const bytes data = make_data(GetParam().data);
  const bytes stream = run_xz(data, GetParam().options);
  // Four more bytes follow in the input, as the kernel size does in the image.
  const decode_result r = decode_xz(stream, data.size(), 4);
  EXPECT_EQ(r.ret, XZ_STREAM_END);
  EXPECT_EQ(r.in_pos, stream.size());
  EXPECT_TRUE(r.out == data);
  EXPECT_TRUE(r.guard_intact);
  EXPECT_TRUE(r.heap_released);
  // The state must all be taken by xz_dec_init; an allocation during the run would move heap_top
  // and set this flag.
  EXPECT_FALSE(r.heap_used_by_run);
}

TEST_P(supported_stream, one_byte_less_output_is_an_error) {
  const bytes data = make_data(GetParam().data);
  const bytes stream = run_xz(data, GetParam().options);
  // The subtraction cannot wrap, as every kind has at least one byte. For one_byte the output size
  // is 0, so even the first byte written would hit the guard.
  const decode_result r = decode_xz(stream, data.size() - 1, 4);
  EXPECT_TRUE(r.ret == XZ_DATA_ERROR || r.ret == XZ_BUF_ERROR) << r.ret;
  EXPECT_TRUE(r.guard_intact);
}

INSTANTIATE_TEST_SUITE_P(xz, supported_stream, ::testing::ValuesIn(supported),
                         [](const auto& info) { return std::string(info.param.name); });

struct rejected_case {
  const char* name;
  const char* options;  // for xz; null: the data itself is the input
  xz_ret expected;
};

void PrintTo(const rejected_case& c, std::ostream* os) { *os << c.name; }

// Apart from the first two, these are valid .xz streams that xz itself can decode. They must give
// XZ_OPTIONS_ERROR rather than XZ_DATA_ERROR, so that a user can tell a wrong setting from damage.
const rejected_case rejected[] = {
    {"not_xz", nullptr, XZ_FORMAT_ERROR},
    {"lzma_alone_format", "--format=lzma", XZ_FORMAT_ERROR},
    {"check_crc64", "-6 --check=crc64", XZ_OPTIONS_ERROR},
    {"check_sha256", "-6 --check=sha256", XZ_OPTIONS_ERROR},
    {"x86_filter", "--check=crc32 --x86 --lzma2", XZ_OPTIONS_ERROR},
    {"delta_filter", "--check=crc32 --delta=dist=4 --lzma2", XZ_OPTIONS_ERROR},
    {"armthumb_filter", "--check=crc32 --armthumb --lzma2", XZ_OPTIONS_ERROR},
    {"arm64_filter", "--check=crc32 --arm64 --lzma2", XZ_OPTIONS_ERROR},
    {"three_filters", "--check=crc32 --delta --arm --lzma2", XZ_OPTIONS_ERROR},
};

class rejected_stream : public ::testing::TestWithParam<rejected_case> {};

TEST_P(rejected_stream, is_reported_without_output_past_the_end) {
  const bytes data = text_like(20000, 5);
  // With null options the text itself is the input. It starts with a lowercase word, so its first
  // byte already differs from the magic byte 0xFD.
  const bytes input = GetParam().options == nullptr ? data : run_xz(data, GetParam().options);
  const decode_result r = decode_xz(input, data.size(), 4);
  EXPECT_EQ(r.ret, GetParam().expected);
  EXPECT_TRUE(r.guard_intact);
  // decode_xz leaves this false when init fails, so the check also proves that the decoder was set
  // up before it refused the input.
  EXPECT_TRUE(r.heap_released);
}

INSTANTIATE_TEST_SUITE_P(xz, rejected_stream, ::testing::ValuesIn(rejected),
                         [](const auto& info) { return std::string(info.param.name); });

// Input shorter than the stream header: the magic bytes that are there
// decide whether it is XZ at all.
struct short_input_case {
  // A wrong byte among those present means XZ_FORMAT_ERROR; a correct but incomplete header means
  // XZ_BUF_ERROR. The full header has 12 bytes, and the longest case here has 11.
  const char* name;
  bytes input;
  xz_ret expected;
};

void PrintTo(const short_input_case& c, std::ostream* os) { *os << c.name; }

// clang-format off
const short_input_case short_inputs[] = {
    {"empty", {}, XZ_BUF_ERROR},
    {"bzip2_magic", {'B', 'Z', 'h'}, XZ_FORMAT_ERROR},
    {"one_wrong_byte", {0x00}, XZ_FORMAT_ERROR},
    {"magic_then_wrong", {0xFD, '7', 'z', 'X', 'Y'}, XZ_FORMAT_ERROR},
    {"magic_prefix", {0xFD, '7', 'z', 'X', 'Z'}, XZ_BUF_ERROR},
    {"header_less_a_byte", {0xFD, '7', 'z', 'X', 'Z', 0x00, 0x00, 0x01, 0x69, 0x22, 0xDE},
     XZ_BUF_ERROR},
};
// clang-format on

class short_input : public ::testing::TestWithParam<short_input_case> {};

TEST_P(short_input, is_told_apart_by_its_magic_bytes) {
  // There must be no trailing bytes here: decode_xz fills them with 0x5A, which would follow the
  // five-byte magic prefix where 0x00 belongs and turn a short input into a wrong one.
  const decode_result r = decode_xz(GetParam().input, 16, 0);
  EXPECT_EQ(r.ret, GetParam().expected);
  EXPECT_TRUE(r.heap_released);
}

INSTANTIATE_TEST_SUITE_P(xz, short_input, ::testing::ValuesIn(short_inputs),
                         [](const auto& info) { return std::string(info.param.name); });

// Small streams, so that every cut and every damaged byte can be tried.
const stream_case small[] = {
    {"one_block", data_kind::text, "-6 --check=crc32"},
    {"blocks_with_sizes", data_kind::mixed, "-6 --check=crc32 --block-size=3000"},
    {"arm", data_kind::arm, "--check=crc32 --arm=start=64 --lzma2=preset=6"},
};

// The sizes stay near 6000 bytes because the tests below decode once or more per stream byte. The
// mixed data has 6500 bytes, which a block size of 3000 splits into 3000, 3000 and 500.
bytes small_data(data_kind kind) {
  switch (kind) {
    case data_kind::mixed: return concat(text_like(5000, 7), random_bytes(1500, 8));
    case data_kind::arm: return arm_like(6001, 9);
    default: return text_like(6000, 6);
  }
}

class small_stream : public ::testing::TestWithParam<stream_case> {};

TEST_P(small_stream, every_cut_is_an_error) {
  const bytes data = small_data(GetParam().data);
  const bytes stream = run_xz(data, GetParam().options);
  // The loop stops before the full length, which would decode successfully. Length 0 is included,
  // so an empty input is tried too.
  for (size_t length = 0; length < stream.size(); ++length) {
    const bytes cut(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(length));
    const decode_result r = decode_xz(cut, data.size());
    // ASSERT ends the test at the first bad length; EXPECT could print a failure for each of the
    // remaining cuts.
    ASSERT_TRUE(r.ret == XZ_DATA_ERROR || r.ret == XZ_BUF_ERROR)
        << "length " << length << ": " << r.ret;
    ASSERT_LE(r.in_pos, length);
    ASSERT_TRUE(r.heap_released);
  }
}

// Headers, padding, compressed data, index and footer are all covered, since the loop visits each
// byte. The stream is copied for each try, so exactly one bit differs from the valid one.
TEST_P(small_stream, every_damaged_byte_is_detected) {
  const bytes data = small_data(GetParam().data);
  const bytes stream = run_xz(data, GetParam().options);
  for (size_t pos = 0; pos < stream.size(); ++pos) {
    for (const uint8_t flip : {0x01, 0x80}) {
      bytes damaged = stream;
      damaged[pos] ^= flip;
      const decode_result r = decode_xz(damaged, data.size(), 4);
      // The braces widen flip to int so that it prints as a number; a uint8_t would print as a
      // character.
      ASSERT_NE(r.ret, XZ_STREAM_END) << "byte " << pos << " ^ " << int{flip};
      // XZ_OK means that decoding could go on, which must not come out of a single-call run.
      ASSERT_NE(r.ret, XZ_OK);
      ASSERT_TRUE(r.guard_intact) << "byte " << pos;
    }
  }
}

TEST_P(small_stream, output_too_small_leaves_the_bytes_after_it_alone) {
  const bytes data = small_data(GetParam().data);
  const bytes stream = run_xz(data, GetParam().options);
  // For the 6001 bytes of ARM data the sizes are 0, 1, 3000 and 6000: nothing fits, one byte fits,
  // the output fills midway, and only the last byte is missing.
  for (const size_t out_size : {size_t{0}, size_t{1}, data.size() / 2, data.size() - 1}) {
    const decode_result r = decode_xz(stream, out_size, 4);
    EXPECT_TRUE(r.ret == XZ_DATA_ERROR || r.ret == XZ_BUF_ERROR) << out_size << ": " << r.ret;
    EXPECT_TRUE(r.guard_intact) << out_size;
  }
}

INSTANTIATE_TEST_SUITE_P(xz, small_stream, ::testing::ValuesIn(small),
                         [](const auto& info) { return std::string(info.param.name); });

// The check field of a one-block stream: the four bytes before the index,
// which the footer's backward size locates.
size_t check_field_of(const bytes& stream) {
  // The footer is 12 bytes: CRC32, backward size, two flag bytes and two magic bytes, which puts
  // the backward size at offset 4.
  const size_t footer = stream.size() - 12;
  const uint32_t backward = stream[footer + 4] | stream[footer + 5] << 8 |
                            stream[footer + 6] << 16 | uint32_t{stream[footer + 7]} << 24;
  // The field stores the index size in units of four bytes, less one. A stored 2 means an index of
  // 12 bytes, so the check starts 16 bytes before the footer.
  return footer - (backward + 1) * 4 - 4;
}

TEST(xz_dec, a_wrong_crc32_over_intact_data_is_a_data_error) {
  const bytes data = text_like(50000, 12);
  bytes stream = run_xz(data, "-6 --check=crc32");
  stream[check_field_of(stream)] ^= 0x01;
  const decode_result r = decode_xz(stream, data.size(), 4);
  EXPECT_EQ(r.ret, XZ_DATA_ERROR);
  EXPECT_TRUE(r.out == data);  // the data itself decoded fine
}

TEST(xz_dec, an_empty_input_decodes_to_nothing) {
  // With no input, xz writes a header, an index with zero records and a footer, so the decoder
  // meets the index where a block could start.
  const bytes stream = run_xz({}, "--check=crc32");
  const decode_result r = decode_xz(stream, 0, 4);
  EXPECT_EQ(r.ret, XZ_STREAM_END);
  EXPECT_EQ(r.in_pos, stream.size());
}

TEST(xz_dec, stops_after_the_first_stream) {
  const bytes first = text_like(30000, 13);
  const bytes second = random_bytes(3000, 14);
  const bytes stream = run_xz(first, "-6 --check=crc32");
  const bytes both = concat(stream, run_xz(second, "-6 --check=crc32"));
  // The output has room for both streams, so a decoder that went on into the second would show it
  // in out and in_pos.
  const decode_result r = decode_xz(both, first.size() + second.size());
  EXPECT_EQ(r.ret, XZ_STREAM_END);
  EXPECT_EQ(r.in_pos, stream.size());
  EXPECT_TRUE(r.out == first);
}

TEST(xz_dec, state_fits_a_30_kib_heap_and_is_released) {
  const bytes data = text_like(10000, 15);
  const decode_result r = decode_xz(run_xz(data, "-6 --check=crc32"), data.size(), 4, heap_bytes);
  ASSERT_FALSE(r.init_failed);
  EXPECT_EQ(r.ret, XZ_STREAM_END);
  EXPECT_LE(r.heap_used, heap_bytes);
  // That is 1846 + 16 * 768 probabilities of two bytes each. Init runs before any stream byte is
  // read, so it must reserve for the largest lc + lp, whatever the stream uses. Of the 30720 heap
  // bytes, 2452 remain for the rest of the state.
  EXPECT_GE(r.heap_used, 28268u);  // the probabilities for lc + lp = 4
  EXPECT_TRUE(r.heap_released);
}

TEST(xz_dec, a_heap_too_small_for_the_state_fails_init) {
  const bytes data = text_like(100, 16);
  // 16384 bytes cannot hold the 28268 bytes of probabilities, so decode_xz returns before running
  // the decoder and only init_failed carries a result.
  const decode_result r = decode_xz(run_xz(data, "-6 --check=crc32"), data.size(), 4, 16 * 1024);
  EXPECT_TRUE(r.init_failed);
}

}  // namespace
