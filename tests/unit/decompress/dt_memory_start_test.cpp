// Memory-start detection over device trees that dtc builds from the sources
// in tests/unit/decompress/dt (QUARN_DT_DIR holds the blobs).
#include "decompress/dt_memory_start.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> read_tree(const std::string& name) {
  std::ifstream file(std::string(QUARN_DT_DIR) + "/" + name + ".dtb", std::ios::binary);
  EXPECT_TRUE(file) << name;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A copy of the tree in a buffer of its own size, at `offset` bytes past an
// 8-byte boundary.
class tree_buffer {
 public:
  explicit tree_buffer(const std::vector<uint8_t>& bytes, size_t offset = 0)
      : storage_(new uint8_t[bytes.size() + offset]), offset_(offset), bytes_(bytes) {
    std::memcpy(data(), bytes.data(), bytes.size());
  }
  uint8_t* data() { return storage_.get() + offset_; }
  bool unchanged() const {
    return std::memcmp(storage_.get() + offset_, bytes_.data(), bytes_.size()) == 0;
  }

 private:
  std::unique_ptr<uint8_t[]> storage_;
  size_t offset_;
  std::vector<uint8_t> bytes_;
};

struct tree_case {
  const char* tree;
  uint32_t default_start;
  uint32_t expected;
};

std::ostream& operator<<(std::ostream& out, const tree_case& c) {
  return out << c.tree << " with default 0x" << std::hex << c.default_start;
}

std::string case_name(const ::testing::TestParamInfo<tree_case>& info) {
  char name[80];
  std::snprintf(name, sizeof name, "%s_%08x", info.param.tree, info.param.default_start);
  return name;
}

class dt_memory_start_test : public ::testing::TestWithParam<tree_case> {};

TEST_P(dt_memory_start_test, finds_the_memory_start) {
  const tree_case& c = GetParam();
  tree_buffer tree(read_tree(c.tree));
  EXPECT_EQ(dt_memory_start(c.default_start, tree.data()), c.expected);
  EXPECT_TRUE(tree.unchanged());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(trees, dt_memory_start_test, ::testing::Values(
  // Without cell counts, entries have one address and one size cell.
  tree_case{"no_cell_counts", 0x00000000, 0x60000000},
  tree_case{"no_cell_counts", 0x80000000, 0x80000000},
  // A bank holding the default keeps it; otherwise the lowest bank start.
  tree_case{"two_by_two", 0x80000000, 0x80000000},
  tree_case{"two_by_two", 0xb8000000, 0xb8000000},
  tree_case{"two_by_two", 0x00000000, 0x80000000},
  tree_case{"two_banks", 0x88000000, 0x88000000},
  tree_case{"two_banks", 0x61000000, 0x60000000},  // a bank's end is not in it
  tree_case{"two_banks", 0x20000000, 0x60000000},  // nor is anything in an empty entry
  // A found start is rounded up to 2 MiB, the default never.
  tree_case{"round_up", 0x00000000, 0x80200000},
  tree_case{"round_up", 0x80100000, 0x80100000},
  tree_case{"zero_start", 0x60000000, 0x00000000},
  tree_case{"last_2mib", 0x40000000, 0xffe00000},
  tree_case{"above_last_2mib", 0x40000000, 0x40000000},
  // Banks at or above 4 GiB are skipped.
  tree_case{"above_4gib", 0x00000000, 0x60000000},
  // A usable range: the lowest point where a bank overlaps it, even when a
  // bank holds the default.
  tree_case{"usable_overlap", 0x80000000, 0x90000000},
  tree_case{"usable_no_overlap", 0x40000000, 0x40000000},
  tree_case{"usable_empty", 0x40000000, 0x40000000},
  tree_case{"usable_above_4gib", 0x08000000, 0x08000000},
  // "quarn,usable-memory" in place of "reg", even when too short.
  tree_case{"usable_memory_preferred", 0x80000000, 0xa0000000},
  tree_case{"usable_memory_short", 0x40000000, 0x40000000},
  // Whole entries only.
  tree_case{"reg_12_bytes", 0x00000000, 0x80000000},
  // Cell counts other than 1 or 2.
  tree_case{"size_cells_0", 0x40000000, 0x40000000},
  tree_case{"address_cells_3", 0x40000000, 0x40000000},
  // Memory nodes at any depth, known by their "device_type" string alone.
  tree_case{"memory_nodes", 0x00000000, 0x70000000},
  tree_case{"device_type_unterminated", 0x00000000, 0x70000000}), case_name);
// clang-format on

// Trees that cannot be read keep the default; the same tree read as it is
// gives 0x80000000.
constexpr uint32_t unreadable_default = 0x08000000;

uint32_t get_word(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 |
         bytes[at + 3];
}

void put_word(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

struct unreadable_case {
  const char* name;
  void (*damage)(std::vector<uint8_t>& bytes);  // null: the tree as it is
  size_t offset;                                // of the copy past an 8-byte boundary
  bool null_pointer;                            // no tree at all
};

void PrintTo(const unreadable_case& c, std::ostream* os) { *os << c.name; }

class unreadable_tree_test : public ::testing::TestWithParam<unreadable_case> {};

TEST(unreadable_tree, the_tree_itself_is_read) {
  tree_buffer tree(read_tree("two_by_two"));
  EXPECT_EQ(dt_memory_start(unreadable_default, tree.data()), 0x80000000u);
}

TEST_P(unreadable_tree_test, keeps_the_default) {
  const unreadable_case& c = GetParam();
  std::vector<uint8_t> bytes = read_tree("two_by_two");
  if (c.damage != nullptr) c.damage(bytes);
  tree_buffer tree(bytes, c.offset);
  EXPECT_EQ(dt_memory_start(unreadable_default, c.null_pointer ? nullptr : tree.data()),
            unreadable_default);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    trees, unreadable_tree_test,
    ::testing::Values(
        unreadable_case{"null_tree", nullptr, 0, true},
        unreadable_case{"wrong_magic", [](std::vector<uint8_t>& b) { b[0] ^= 1; }, 0, false},
        unreadable_case{"tree_4_bytes_past_an_8_byte_boundary", nullptr, 4, false},
        unreadable_case{"tree_1_byte_past_an_8_byte_boundary", nullptr, 1, false},
        unreadable_case{"version_libfdt_rejects",
                        [](std::vector<uint8_t>& b) {
                          put_word(b, 0x14, 1);  // version
                          put_word(b, 0x18, 1);  // last compatible version
                        },
                        0, false},
        // libfdt would read the structure block's words unaligned: one byte
        // in front of it moves it and the blocks after it.
        unreadable_case{"structure_block_off_a_cell_boundary",
                        [](std::vector<uint8_t>& b) {
                          const uint32_t struct_offset = get_word(b, 0x08);
                          const uint32_t strings_offset = get_word(b, 0x0c);
                          ASSERT_LT(struct_offset, strings_offset);
                          b.insert(b.begin() + struct_offset, 0);
                          put_word(b, 0x04, static_cast<uint32_t>(b.size()));  // total size
                          put_word(b, 0x08, struct_offset + 1);
                          put_word(b, 0x0c, strings_offset + 1);
                        },
                        0, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(read_dt_cells, reads_one_or_two_cells) {
  const uint8_t cells[] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
  const auto* first = reinterpret_cast<const fdt32_t*>(cells);
  EXPECT_EQ(read_dt_cells(first, 1), 0x12345678u);
  EXPECT_EQ(read_dt_cells(first, 2), 0x123456789abcdef0u);
  EXPECT_EQ(read_dt_cells(first, 3), 0x12345678u);
  EXPECT_EQ(read_dt_cells(first, 0), 0x12345678u);
}

TEST(root_cell_count, reads_the_root_property_or_gives_1) {
  tree_buffer two(read_tree("two_by_two"));
  EXPECT_EQ(root_cell_count(two.data(), "#address-cells"), 2u);
  EXPECT_EQ(root_cell_count(two.data(), "#size-cells"), 2u);
  tree_buffer none(read_tree("no_cell_counts"));
  EXPECT_EQ(root_cell_count(none.data(), "#address-cells"), 1u);
  tree_buffer short_cell(read_tree("short_cell_count"));
  EXPECT_EQ(root_cell_count(short_cell.data(), "#address-cells"), 1u);
  EXPECT_EQ(root_cell_count(short_cell.data(), "#size-cells"), 2u);
  tree_buffer misaligned(read_tree("two_by_two"), 4);
  EXPECT_EQ(root_cell_count(misaligned.data(), "#address-cells"), 1u);
}

}  // namespace
