// Checks processor_op_table as it is linked into an image: which routine each
// slot of every row reaches, and the layout around the table and in
// switch_on_mmu that the routines rely on. (Which row a main ID matches is
// run in QEMU by tests/boot/processor_ops_test.py.)
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "elf_file.h"
#include "mkimage_runner.h"

namespace {

constexpr int row_count = 19;
constexpr uint32_t row_bytes = 20;
constexpr uint32_t plain_return = 0xe1a0f00e;  // mov pc, lr
constexpr uint32_t no_op = 0xe1a00000;         // mov r0, r0

uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

// The image, linked around a small kernel, with its ELF for the symbols.
class linked_image {
 public:
  linked_image() {
    write_bytes(dir_.path() / "kernel", std::vector<uint8_t>(4096, 0xa5));
    const mkimage_result r = run_mkimage({"--kernel", (dir_.path() / "kernel").string(), "-o",
                                          (dir_.path() / "image").string(), "--elf",
                                          (dir_.path() / "image.elf").string()});
    if (r.status != 0) throw std::runtime_error("quarn-mkimage failed: " + r.output);
    bytes_ = read_bytes(dir_.path() / "image");
    elf_ = std::make_unique<elf_file>(read_bytes(dir_.path() / "image.elf"));
  }
  uint32_t word(uint32_t at) const {
    return bytes_.at(at) | bytes_.at(at + 1) << 8 | bytes_.at(at + 2) << 16 |
           uint32_t{bytes_.at(at + 3)} << 24;
  }
  uint32_t sym(const char* name) const { return elf_->required_symbol(name); }
  const elf_file& elf() const { return *elf_; }

 private:
  scratch_directory dir_;
  std::vector<uint8_t> bytes_;
  std::unique_ptr<elf_file> elf_;
};

const linked_image& image() {
  static const linked_image built;
  return built;
}

// Where the slot instruction at `at` leads: "return" for a plain return, the
// name of the routine for a branch, or a description of anything else.
std::string slot_target(uint32_t at) {
  const uint32_t insn = image().word(at);
  if (insn == plain_return) return "return";
  if ((insn & 0xff000000) != 0xea000000) return "not a branch or return: " + std::to_string(insn);
  const int32_t offset = static_cast<int32_t>(insn << 8) >> 6;  // imm24, sign-extended, times 4
  const uint32_t target = at + 8 + offset;
  const std::vector<std::string> names = image().elf().symbols_at(target);
  return names.empty() ? "no routine at " + std::to_string(target) : names.front();
}

struct row_routines {
  const char* enable;
  const char* disable;
  const char* clean;
};

// What each row names, in table order.
// clang-format off
const row_routines expected_rows[row_count] = {
    {"return", "return", "return"},                                                     // 0
    {"return", "return", "return"},                                                     // 1
    {"enable_caches_mmu_v4", "disable_caches_mmu_v4", "return"},                        // 2
    {"enable_caches_mpu_v3", "disable_caches_mpu_v3", "clean_caches_v3"},               // 3
    {"enable_caches_mpu_v4", "disable_caches_mpu_v4", "clean_caches_mpu_v4"},           // 4
    {"enable_caches_mmu_v4", "disable_caches_mmu_v4", "clean_caches_v5tej"},            // 5
    {"return", "return", "return"},                                                     // 6
    {"enable_caches_mmu_v4", "disable_caches_mmu_v4", "clean_caches_v4"},               // 7
    {"enable_caches_mmu_v4", "disable_caches_mmu_v4", "clean_caches_v4"},               // 8
    {"enable_caches_mmu_v4", "disable_caches_mmu_v4", "clean_caches_v4"},               // 9
    {"enable_caches_mmu_v4", "disable_caches_mmu_v4", "clean_caches_v5tej"},            // 10
    {"enable_caches_mmu_v4", "disable_caches_mmu_v4", "clean_caches_v5tej"},            // 11
    {"enable_caches_fa526", "disable_caches_mmu_v4", "clean_caches_fa526"},             // 12
    {"enable_caches_mmu_v4", "disable_caches_mmu_v4", "clean_caches_v4"},               // 13
    {"enable_caches_mmu_v4", "disable_caches_mmu_v4", "clean_caches_v4"},               // 14
    {"enable_caches_mmu_v4", "disable_caches_mmu_v4", "clean_caches_v5tej"},            // 15
    {"enable_caches_mmu_v6", "disable_caches_mmu_v4", "clean_caches_v6"},               // 16
    {"enable_caches_mmu_v7", "disable_caches_mmu_v7", "clean_caches_v7"},               // 17
    {"return", "return", "return"},                                                     // 18
};
// clang-format on

class processor_table_row : public ::testing::TestWithParam<int> {};

// Which row a main ID value matches is the image's own lookup's business:
// tests/boot/processor_ops_test.py runs it in QEMU for each value that
// matters. Here: what every row's slots reach.
TEST_P(processor_table_row, slots_reach_the_rows_routines) {
  const int row = GetParam();
  const uint32_t slots = image().sym("processor_op_table") + row_bytes * row;
  EXPECT_EQ(slot_target(slots + 8), expected_rows[row].enable) << "enable slot";
  EXPECT_EQ(slot_target(slots + 12), expected_rows[row].disable) << "disable slot";
  EXPECT_EQ(slot_target(slots + 16), expected_rows[row].clean) << "clean slot";
}

INSTANTIATE_TEST_SUITE_P(rows, processor_table_row, ::testing::Range(0, row_count),
                         [](const auto& info) { return "row_" + std::to_string(info.param); });

TEST(processor_table_in_image_layout, nineteen_rows_after_the_lookup_then_fill_to_disable_caches) {
  const linked_image& im = image();
  const uint32_t table = im.sym("processor_op_table");
  EXPECT_EQ(table % 4, 0u);
  EXPECT_LT(im.sym("dispatch_processor_op"), table);
  EXPECT_EQ(im.word(table - 4), 0xe08cf003u)
      << "the lookup ends in add pc, r12, r3, right before the table";
  const uint32_t last = table + row_bytes * (row_count - 1);
  EXPECT_EQ(im.word(last), 0u) << "the last row matches every main ID";
  EXPECT_EQ(im.word(last + 4), 0u);
  const uint32_t end = table + row_bytes * row_count;
  EXPECT_EQ(im.sym("disable_caches"), align_up(end, 32)) << "no-op fill, then disable_caches";
  for (uint32_t at = end; at < im.sym("disable_caches"); at += 4)
    EXPECT_EQ(im.word(at), no_op) << at;
}

// switch_on_mmu: the SCTLR write at a 32-byte boundary, directly followed by
// the read-back into the same register and a return that consumes it.
TEST(processor_table_in_image_layout, switch_on_mmu_writes_sctlr_at_a_32_byte_boundary) {
  const linked_image& im = image();
  const uint32_t start = im.sym("switch_on_mmu");
  uint32_t write = 0;
  for (uint32_t at = start; at < im.sym("dispatch_processor_op"); at += 4) {
    if ((im.word(at) & 0xffff0fff) == 0xee010f10) {  // mcr SCTLR(Rt)
      write = at;
      break;
    }
  }
  ASSERT_NE(write, 0u) << "no SCTLR write in switch_on_mmu";
  EXPECT_EQ(write % 32, 0u);
  const uint32_t rt = (im.word(write) >> 12) & 0xf;
  EXPECT_EQ(im.word(write + 4), 0xee110f10 | rt << 12) << "mrc SCTLR(Rt)";
  EXPECT_EQ(im.word(write + 8), 0xe04ef020 | rt) << "sub pc, lr, Rt, lsr #32";
  // The way in: a branch over no-op fill to the block.
  uint32_t branch = write - 4;
  while (branch > start && im.word(branch) == no_op) branch -= 4;
  EXPECT_EQ((im.word(branch) & 0xff000000), 0xea000000u);
  const int32_t offset = static_cast<int32_t>(im.word(branch) << 8) >> 6;
  EXPECT_EQ(branch + 8 + offset, write);
}

}  // namespace
