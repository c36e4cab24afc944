#include "decompress/heap.h"

#include <gtest/gtest.h>

namespace {

// Heap addresses are only compared here, never dereferenced.
class heap_test : public ::testing::Test {
 protected:
  void SetUp() override { reset(0x1004, 0x1100); }
  static void reset(uintptr_t start, uintptr_t limit) {
    heap_start = start;
    heap_limit = limit;
    heap_top = 0;
    heap_live_count = 0;
  }
  static uintptr_t address(void* p) { return reinterpret_cast<uintptr_t>(p); }
};

TEST_F(heap_test, first_block_is_aligned_and_moves_the_top) {
  EXPECT_EQ(address(heap_alloc(10)), 0x1008u);
  EXPECT_EQ(heap_top, 0x1012u);
  EXPECT_EQ(address(heap_alloc(4)), 0x1018u);
  EXPECT_EQ(heap_live_count, 2);
}

TEST_F(heap_test, negative_size_changes_nothing) {
  ASSERT_NE(heap_alloc(10), nullptr);
  EXPECT_EQ(heap_alloc(-1), nullptr);
  EXPECT_EQ(heap_top, 0x1012u);
  EXPECT_EQ(heap_live_count, 1);
}

TEST_F(heap_test, zero_size_counts_a_block_at_the_aligned_top) {
  EXPECT_EQ(address(heap_alloc(0)), 0x1008u);
  EXPECT_EQ(heap_live_count, 1);
}

TEST_F(heap_test, a_block_may_end_just_below_the_limit) {
  // Block at 0x1008; ending at 0x10ff leaves heap_top below the limit.
  EXPECT_NE(heap_alloc(0x1100 - 0x1008 - 1), nullptr);
}

TEST_F(heap_test, reaching_the_limit_fails_and_so_does_every_later_request) {
  EXPECT_EQ(heap_alloc(0x1100 - 0x1008), nullptr);  // heap_top would be the limit
  EXPECT_EQ(heap_live_count, 0);
  EXPECT_EQ(heap_alloc(0), nullptr);  // heap_top stayed where the failure left it
}

TEST_F(heap_test, releasing_every_block_empties_the_heap) {
  void* a = heap_alloc(16);
  void* b = heap_alloc(24);
  heap_release(b);
  EXPECT_NE(heap_top, heap_start);  // one block still live: nothing comes back
  heap_release(a);
  EXPECT_EQ(heap_top, heap_start);
  EXPECT_EQ(heap_live_count, 0);
  EXPECT_EQ(address(heap_alloc(16)), 0x1008u);
}

TEST_F(heap_test, a_failed_request_is_undone_by_the_last_release) {
  void* a = heap_alloc(16);
  EXPECT_EQ(heap_alloc(0x200), nullptr);
  heap_release(a);
  EXPECT_EQ(address(heap_alloc(16)), 0x1008u);
}

TEST_F(heap_test, a_limit_of_zero_admits_every_request) {
  reset(0x1000, 0);
  EXPECT_EQ(address(heap_alloc(0x7fffffff)), 0x1000u);
}

// With no limit, only the top of the address space bounds a block: one that
// would end past it (or whose alignment already passes it) is refused, and
// so is every later request.
struct top_case {
  const char* name;
  uintptr_t start;
  int32_t size;
  bool granted;
};

void PrintTo(const top_case& c, std::ostream* os) { *os << c.name; }

constexpr uintptr_t top = UINTPTR_MAX;
const top_case top_cases[] = {
    {"ends_at_the_last_byte", top - 0xF, 0xF, true},
    {"ends_at_the_top", top - 0xF, 0x10, false},
    {"ends_far_past_the_top", top - 0xF, 0x7fffffff, false},
    {"alignment_passes_the_top", top - 2, 0, false},
};

class heap_top_of_memory : public heap_test, public ::testing::WithParamInterface<top_case> {};

TEST_P(heap_top_of_memory, bounds_a_heap_without_limit) {
  reset(GetParam().start, 0);
  void* block = heap_alloc(GetParam().size);
  if (GetParam().granted) {
    EXPECT_EQ(address(block), GetParam().start);
    EXPECT_EQ(heap_live_count, 1);
  } else {
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(heap_live_count, 0);
    EXPECT_EQ(heap_alloc(0), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(heap, heap_top_of_memory, ::testing::ValuesIn(top_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
