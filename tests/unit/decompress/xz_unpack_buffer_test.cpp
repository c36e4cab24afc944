// xz_unpack_buffer against a scripted decoder: every result of xz_dec_run
// maps to its message and return value, and the decoder is always ended.
#include "decompress/xz_unpack_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decompress/xz/xz.h"

namespace {

// Holds both what the fake decoder shall answer and what it was asked, so a test sets the first
// two fields before the call and reads the others after it.
struct script {
  bool init_fails = false;
  xz_ret result = XZ_STREAM_END;
  int crc32_inits = 0;
  int ends = 0;
  xz_buf seen{};
} fake;

std::vector<std::string> messages;
// The callback receives only the text, so the messages have to be collected in a global.
void record_message(const char* m) { messages.emplace_back(m); }

}  // namespace

// These definitions stand in for the real decoder at link time. They need external linkage to
// match xz.h, so they stay outside the unnamed namespace, and the real decoder must not be linked
// into the same test.
struct xz_dec {};
uint32_t crc32_table[256];
void xz_crc32_init() { ++fake.crc32_inits; }
xz_dec* xz_dec_init(xz_mode, uint32_t) {
  // Gives a non-null address to hand out; the fakes never look inside it.
  static xz_dec decoder;
  return fake.init_fails ? nullptr : &decoder;
}
xz_ret xz_dec_run(xz_dec*, xz_buf* b) {
  // The struct is copied because the caller's may be gone when the test looks at it. The positions
  // are left as they were, so only the scripted result decides the outcome.
  fake.seen = *b;
  return fake.result;
}
void xz_dec_end(xz_dec*) { ++fake.ends; }

namespace {

struct mapping {
  xz_ret result;
  const char* message;  // null: success
};

void PrintTo(const mapping& m, std::ostream* os) { *os << "xz_ret " << m.result; }

// Truncated input shares the message for corrupt data. XZ_OK counts as a bug because a single-call
// run must finish, and 42 checks that a value outside the enumerators also gets a message.
const mapping mappings[] = {
    {XZ_STREAM_END, nullptr},
    {XZ_MEM_ERROR, "XZ decompressor ran out of memory"},
    {XZ_FORMAT_ERROR, "Input is not in the XZ format (wrong magic bytes)"},
    {XZ_OPTIONS_ERROR, "Input was encoded with settings that are not supported by this XZ decoder"},
    {XZ_DATA_ERROR, "XZ-compressed data is corrupt"},
    {XZ_BUF_ERROR, "XZ-compressed data is corrupt"},
    {XZ_OK, "Bug in the XZ decompressor"},
    {XZ_UNSUPPORTED_CHECK, "Bug in the XZ decompressor"},
    {XZ_MEMLIMIT_ERROR, "Bug in the XZ decompressor"},
    {static_cast<xz_ret>(42), "Bug in the XZ decompressor"},
};

class xz_unpack_buffer_test : public ::testing::TestWithParam<mapping> {
 protected:
  void SetUp() override {
    // The script and messages are globals, so counts from an earlier case would otherwise add to
    // this one.
    fake = script{};
    messages.clear();
  }
};

TEST_P(xz_unpack_buffer_test, maps_the_result_and_ends_the_decoder) {
  fake.result = GetParam().result;
  const uint8_t input[8] = {};
  uint8_t output[16];
  const int result = xz_unpack_buffer(input, sizeof input, output, sizeof output, record_message);

  EXPECT_EQ(fake.crc32_inits, 1);
  EXPECT_EQ(fake.ends, 1);
  EXPECT_EQ(fake.seen.in, input);
  EXPECT_EQ(fake.seen.in_pos, 0u);
  EXPECT_EQ(fake.seen.in_size, sizeof input);
  EXPECT_EQ(fake.seen.out, output);
  EXPECT_EQ(fake.seen.out_pos, 0u);
  EXPECT_EQ(fake.seen.out_size, sizeof output);
  if (GetParam().message == nullptr) {
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(messages.empty());
  } else {
    EXPECT_EQ(result, -1);
    // Comparing the whole vector also proves that the message was reported exactly once.
    EXPECT_EQ(messages, std::vector<std::string>{GetParam().message});
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(results, xz_unpack_buffer_test, ::testing::ValuesIn(mappings),
                         [](const auto& info) { return "xz_ret_" + std::to_string(info.param.result); });
// clang-format on

TEST(xz_unpack_buffer, decoder_that_does_not_fit_the_heap_is_reported) {
  // A plain TEST has no SetUp from the fixture, so it resets the globals itself.
  fake = script{};
  fake.init_fails = true;
  messages.clear();
  const uint8_t input[1] = {};
  uint8_t output[1];
  EXPECT_EQ(xz_unpack_buffer(input, 1, output, 1, record_message), -1);
  EXPECT_EQ(messages, std::vector<std::string>{"XZ decompressor ran out of memory"});
  // There is no decoder to end after a failed init.
  EXPECT_EQ(fake.ends, 0);
}

}  // namespace
