// The device tree handed to the kernel: built from a source tree or from
// nothing in a 2 MiB buffer, without memory reservations, with the /chosen
// properties big-endian and of their final lengths, packed; and every way
// the construction fails.
#include "efi/exit/handoff_fdt.h"

#include <gtest/gtest.h>
#include <libfdt.h>

#include <cstring>

#include "efi/text/messages.h"
#include "tests/unit/efi/boot_fixture.h"
#include "tests/unit/efi/stub_machine.h"

namespace {

using boot_fixture::at;
using boot_fixture::number;
using boot_fixture::property;
using sim::service;

// Calls create_handoff_fdt on a simulated machine and reads the finished tree back property by
// property. Tests of success go through build(), which checks the status and turns the returned
// address into a pointer; the tree lies in memory of the stub_machine, so it is read while that
// machine is in scope. Failures run from a table that damages, shortens or enlarges a source and
// then checks status, output, console and leftovers. bytes_of appends the terminating zero byte
// because a device tree string property stores it as part of its value.
std::vector<uint8_t> bytes_of(const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

class handoff_fdt : public ::testing::Test {
 protected:
  void SetUp() override { boot_fixture::reset_stub_options(); }
  void TearDown() override { boot_fixture::reset_stub_options(); }

  // Builds the tree; the test fails unless that succeeds.
  const void* build(stub_machine& m, const void* source, uint32_t size, const char* cmdline) {
    uint32_t address = 0;
    // EXPECT because gtest's fatal ASSERT works only in functions that return void; the console
    // text says why the call failed.
    EXPECT_EQ(create_handoff_fdt(source, size, cmdline, &address), EFI_SUCCESS)
        << boot_fixture::console_ascii(m);
    return at(address);
  }
};

TEST_F(handoff_fdt, without_a_source_the_root_takes_two_cells_and_chosen_is_complete) {
  stub_machine m;
  const void* fdt = build(m, nullptr, 0, "console=ttyAMA0 quiet");

  EXPECT_EQ(fdt_check_header(fdt), 0);
  // A cell is a big-endian 32-bit word, so two cells give 64-bit addresses and sizes.
  EXPECT_EQ(property(fdt, "/", "#address-cells"), (std::vector<uint8_t>{0, 0, 0, 2}));
  EXPECT_EQ(property(fdt, "/", "#size-cells"), (std::vector<uint8_t>{0, 0, 0, 2}));
  EXPECT_EQ(property(fdt, "/chosen", "bootargs"), bytes_of("console=ttyAMA0 quiet"));
  const uint64_t table = reinterpret_cast<uintptr_t>(m.system_table());
  // Below 4 GiB the upper four bytes of the big-endian 64-bit value are zero, and the shifts give
  // the lower four: a table at 0x4012AB00 would read 0, 0, 0, 0, 0x40, 0x12, 0xAB, 0x00.
  ASSERT_LT(table, sim::four_gib);
  EXPECT_EQ(property(fdt, "/chosen", "quarn,uefi-system-table"),
            (std::vector<uint8_t>{0, 0, 0, 0, static_cast<uint8_t>(table >> 24),
                                  static_cast<uint8_t>(table >> 16),
                                  static_cast<uint8_t>(table >> 8), static_cast<uint8_t>(table)}));
  // The final memory map is not known yet. All-ones placeholders reserve the exact lengths, 8
  // bytes for the start and 4 for each of the others, so that the values can later be written in
  // place without the tree growing.
  EXPECT_EQ(property(fdt, "/chosen", "quarn,uefi-mmap-start"), std::vector<uint8_t>(8, 0xFF));
  for (const char* name :
       {"quarn,uefi-mmap-size", "quarn,uefi-mmap-desc-size", "quarn,uefi-mmap-desc-ver"}) {
    EXPECT_EQ(property(fdt, "/chosen", name), std::vector<uint8_t>(4, 0xFF)) << name;
  }
  EXPECT_EQ(m.console_text(), u"");
}

TEST_F(handoff_fdt, buffer_is_2_mib_of_loader_data_that_the_kernel_keeps) {
  stub_machine m;
  const void* fdt = build(m, nullptr, 0, "");
  const std::vector<sim::allocation> held = m.memory().allocations(sim::owner::stub);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].what, sim::allocation::kind::pages);
  EXPECT_EQ(held[0].type, EfiLoaderData);
  EXPECT_EQ(held[0].start, reinterpret_cast<uintptr_t>(fdt));
  // The full capacity stays allocated even though the packed tree needs only a small part of it.
  EXPECT_EQ(held[0].bytes, handoff_fdt_capacity);
}

TEST_F(handoff_fdt, tree_is_packed) {
  stub_machine m;
  const auto source = boot_fixture::tree(64 * 1024).node("/", "memory@40000000");
  const void* fdt = build(m, source.data(), source.size(), "root=/dev/vda");
  // Packed: the strings block ends the tree, with no free space before it.
  EXPECT_EQ(fdt_totalsize(fdt), fdt_off_dt_strings(fdt) + fdt_size_dt_strings(fdt));
  EXPECT_EQ(fdt_off_dt_strings(fdt), fdt_off_dt_struct(fdt) + fdt_size_dt_struct(fdt));
  // The source was given 64 KiB, so a bound of 1024 bytes shows that its unused space did not
  // carry over.
  EXPECT_LT(fdt_totalsize(fdt), 1024u);
}

// "bootargs": the command line when there is one, else the source's, if any.
struct bootargs_case {
  const char* name;
  const char* source_bootargs;  // null: no source tree
  const char* cmdline;
  // No value means the property must be missing, which differs from an empty string: that would be
  // one zero byte.
  std::optional<std::string> bootargs;
};

void PrintTo(const bootargs_case& c, std::ostream* os) { *os << c.name; }

class handoff_fdt_bootargs : public handoff_fdt,
                             public ::testing::WithParamInterface<bootargs_case> {};

TEST_P(handoff_fdt_bootargs, come_from_the_command_line_or_the_source) {
  const bootargs_case& c = GetParam();
  stub_machine m;
  const void* fdt = nullptr;
  if (c.source_bootargs == nullptr) {
    fdt = build(m, nullptr, 0, c.cmdline);
  } else {
    // This tree is destroyed at the end of the branch, before the result is read, so the result
    // must not point into it.
    const auto source = boot_fixture::tree()
                            .node("/", "chosen")
                            .string_property("/chosen", "bootargs", c.source_bootargs);
    fdt = build(m, source.data(), source.size(), c.cmdline);
  }
  const auto bootargs = property(fdt, "/chosen", "bootargs");
  if (c.bootargs) {
    EXPECT_EQ(bootargs, bytes_of(*c.bootargs));
  } else {
    EXPECT_EQ(bootargs, std::nullopt);
  }
  EXPECT_TRUE(property(fdt, "/chosen", "quarn,uefi-system-table").has_value());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, handoff_fdt_bootargs,
    ::testing::Values(
        bootargs_case{"empty_command_line_writes_none", nullptr, "", std::nullopt},
        bootargs_case{"empty_command_line_keeps_the_sources", "from the firmware", "",
                      "from the firmware"},
        bootargs_case{"command_line_replaces_the_sources", "from the firmware", "ro", "ro"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(handoff_fdt, source_is_copied_with_its_nodes_and_chosen_properties) {
  stub_machine m;
  const auto source = boot_fixture::tree()
                          .property("/", "#address-cells", {0, 0, 0, 1})
                          .node("/", "memory@40000000")
                          .property("/memory@40000000", "reg", {0x40, 0, 0, 0, 0x10, 0, 0, 0})
                          .node("/", "chosen")
                          .string_property("/chosen", "stdout-path", "/pl011@9000000");
  const void* fdt = build(m, source.data(), source.size(), "quiet");
  // One cell, as in the source: the two-cell default must not override it.
  EXPECT_EQ(property(fdt, "/", "#address-cells"), (std::vector<uint8_t>{0, 0, 0, 1}));
  EXPECT_EQ(property(fdt, "/", "#size-cells"), std::nullopt);  // only an empty tree gets them
  // With one cell each, the value reads as base 0x40000000 and size 0x10000000, which is 256 MiB.
  EXPECT_EQ(property(fdt, "/memory@40000000", "reg"),
            (std::vector<uint8_t>{0x40, 0, 0, 0, 0x10, 0, 0, 0}));
  EXPECT_EQ(property(fdt, "/chosen", "stdout-path"), bytes_of("/pl011@9000000"));
  EXPECT_EQ(property(fdt, "/chosen", "bootargs"), bytes_of("quiet"));
}

TEST_F(handoff_fdt, chosen_is_added_under_the_root_when_the_source_has_none) {
  stub_machine m;
  const auto source = boot_fixture::tree().node("/", "soc");
  const void* fdt = build(m, source.data(), source.size(), "");
  const int chosen = fdt_path_offset(fdt, "/chosen");
  ASSERT_GE(chosen, 0);
  // libfdt gives the root offset 0, so this places /chosen directly under it.
  EXPECT_EQ(fdt_parent_offset(fdt, chosen), 0);
  EXPECT_GE(fdt_path_offset(fdt, "/soc"), 0);
}

TEST_F(handoff_fdt, sources_values_are_replaced_with_the_final_lengths) {
  stub_machine m;
  const auto source = boot_fixture::tree()
                          .node("/", "chosen")
                          .property("/chosen", "quarn,uefi-system-table", {1, 2, 3, 4})
                          .property("/chosen", "quarn,uefi-mmap-start", {5, 6, 7, 8})
                          .property("/chosen", "quarn,uefi-mmap-size", {0, 0, 0, 0, 0, 0, 0, 9})
                          .property("/chosen", "quarn,uefi-mmap-desc-ver", {});
  // The source offers wrong lengths in both directions: 4 bytes where 8 belong, 8 where 4 belong,
  // and none at all. Writing over the old bytes would keep those lengths, and the later in-place
  // update of the memory-map values needs the final ones.
  const void* fdt = build(m, source.data(), source.size(), "");
  EXPECT_EQ(number(fdt, "/chosen", "quarn,uefi-system-table"),
            reinterpret_cast<uintptr_t>(m.system_table()));
  // Checked apart from the number, since an address below 4 GiB would also fit a 4-byte property.
  EXPECT_EQ(property(fdt, "/chosen", "quarn,uefi-system-table")->size(), 8u);
  EXPECT_EQ(property(fdt, "/chosen", "quarn,uefi-mmap-start"), std::vector<uint8_t>(8, 0xFF));
  EXPECT_EQ(property(fdt, "/chosen", "quarn,uefi-mmap-size"), std::vector<uint8_t>(4, 0xFF));
  EXPECT_EQ(property(fdt, "/chosen", "quarn,uefi-mmap-desc-ver"), std::vector<uint8_t>(4, 0xFF));
}

TEST_F(handoff_fdt, every_memory_reservation_is_removed) {
  stub_machine m;
  const auto source = boot_fixture::tree()
                          .reservation(0x40000000, 0x1000)
                          .reservation(0x48000000, 0x200000)
                          .reservation(0x7F000000, 0x10000);
  // Confirms the starting point, so that zero afterwards means removal; with three entries,
  // stopping after the first would show.
  ASSERT_EQ(fdt_num_mem_rsv(source.data()), 3);
  const void* fdt = build(m, source.data(), source.size(), "");
  EXPECT_EQ(fdt_num_mem_rsv(fdt), 0);
}

TEST_F(handoff_fdt, source_is_not_changed) {
  stub_machine m;
  // The reservation matters: stripping it in place, instead of in the copy, would alter the bytes
  // compared below.
  const auto source = boot_fixture::tree().reservation(0x40000000, 0x1000).pack();
  const std::vector<uint8_t> before(static_cast<const uint8_t*>(source.data()),
                                    static_cast<const uint8_t*>(source.data()) + source.size());
  build(m, source.data(), source.size(), "quiet");
  EXPECT_EQ(memcmp(source.data(), before.data(), before.size()), 0);
}

TEST_F(handoff_fdt, source_size_zero_or_larger_than_the_tree_is_accepted) {
  // 0: a firmware tree, whose size is its totalsize; larger: several "dtb="
  // files back to back, of which the first is the tree.
  for (uint32_t extra : {0u, 4096u}) {
    stub_machine m;
    const auto source = boot_fixture::tree().node("/", "first");
    const uint32_t size = extra == 0 ? 0 : source.size() + extra;
    const void* fdt = build(m, source.data(), size, "");
    EXPECT_GE(fdt_path_offset(fdt, "/first"), 0);
  }
}

struct failure_case {
  const char* name;
  // A function, so each tree is built inside its own test rather than when the cases are
  // registered.
  std::function<boot_fixture::tree()> source;  // an empty function: no source
  uint32_t size_shortfall;                     // source size = totalsize - this
  std::string messages;
};

void PrintTo(const failure_case& c, std::ostream* out) { *out << c.name; }

class handoff_fdt_failure : public ::testing::TestWithParam<failure_case> {
 protected:
  void SetUp() override { boot_fixture::reset_stub_options(); }
};

// Closes the output of each case in the table; for a bad header or a truncated source, a more
// exact line precedes it.
constexpr const char* unable = "EFI stub: ERROR: Unable to construct new device tree.\n";

// Header fields are big-endian words at fixed byte offsets; memcpy reads one without assuming
// alignment or type.
uint32_t header_word(const boot_fixture::tree& t, size_t offset) {
  uint32_t word;
  memcpy(&word, static_cast<const uint8_t*>(t.data()) + offset, 4);
  return fdt32_to_cpu(word);
}

void set_header_word(boot_fixture::tree& t, size_t offset, uint32_t value) {
  const uint32_t word = cpu_to_fdt32(value);
  memcpy(static_cast<uint8_t*>(t.data()) + offset, &word, 4);
}

// A packed tree whose single property fills nearly the whole 2 MiB buffer.
boot_fixture::tree tree_of(uint32_t total) {
  // Has 4096 bytes beyond the handoff capacity, so the filler can be added before packing gives
  // the slack back.
  boot_fixture::tree t(handoff_fdt_capacity + 4096);
  t.property("/", "filler", std::vector<uint8_t>(total - 120, 0x55)).pack();
  return t;
}

TEST_P(handoff_fdt_failure, reports_frees_the_buffer_and_leaves_the_output) {
  const failure_case& c = GetParam();
  stub_machine m;
  std::optional<boot_fixture::tree> source;
  if (c.source) source = c.source();
  // A shortfall of 1 claims one byte less than the tree holds, which is how the truncated case is
  // made.
  const uint32_t size = source ? source->size() - c.size_shortfall : 0;
  // A marker: the output may be written only on success.
  uint32_t address = 0x1234;
  EXPECT_EQ(create_handoff_fdt(source ? source->data() : nullptr, size, "quiet", &address),
            EFI_LOAD_ERROR);
  EXPECT_EQ(address, 0x1234u);
  EXPECT_EQ(boot_fixture::console_ascii(m), c.messages);
  // A buffer allocated before the failure and not freed would show here.
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, handoff_fdt_failure,
    ::testing::Values(
        failure_case{"damaged_header",
                     [] {
                       boot_fixture::tree t;
                       static_cast<uint8_t*>(t.data())[0] ^= 0xFF;  // the magic
                       return t;
                     },
                     0,
                     std::string("EFI stub: ERROR: Device Tree header not valid!\n") + unable},
        failure_case{"source_shorter_than_its_totalsize", [] { return boot_fixture::tree(); }, 1,
                     std::string("EFI stub: ERROR: Truncated device tree! foo!\n") + unable},
        failure_case{"source_larger_than_the_buffer",
                     [] { return tree_of(handoff_fdt_capacity + 8); }, 0, unable},
        failure_case{"source_leaves_no_room_for_chosen",
                     [] { return tree_of(handoff_fdt_capacity - 64); }, 0, unable},
        // Damage fdt_check_header lets pass, but libfdt cannot copy.
        failure_case{"reservation_block_runs_past_the_end",
                     [] {
                       boot_fixture::tree t;
                       t.string_property("/", "model", "a tree of some length").pack();
                       // Entries are 16 bytes long and 8-byte aligned. Rounding size - 8 down to a
                       // multiple of 8 gives an aligned offset with fewer than 16 bytes behind it:
                       // for a size of 150, offset 136 leaves 14.
                       set_header_word(t, 16, (t.size() - 8) & ~7u);  // off_mem_rsvmap
                       return t;
                     },
                     0, unable},
        failure_case{"misaligned_structure_block",
                     [] {
                       boot_fixture::tree t;
                       t.string_property("/", "model", "a tree").pack();
                       // Tokens in this block must start on 4-byte boundaries; an offset of 56
                       // becoming 58 would still lie within the tree but break that.
                       set_header_word(t, 8, header_word(t, 8) + 2);  // off_dt_struct
                       return t;
                     },
                     0, unable}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(handoff_fdt_allocation, failure_is_reported_with_its_status) {
  // A plain TEST has no fixture, so it resets the options itself.
  boot_fixture::reset_stub_options();
  stub_machine m{sim::scenario().fail(service::allocate_pages, 1, EFI_OUT_OF_RESOURCES)};
  uint32_t address = 0x1234;
  // The allocation's own status comes back, unlike the failures above, which end as
  // EFI_LOAD_ERROR.
  EXPECT_EQ(create_handoff_fdt(nullptr, 0, "", &address), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(address, 0x1234u);
  EXPECT_EQ(boot_fixture::console_ascii(m),
            "EFI stub: ERROR: Unable to allocate memory for new device tree.\n");
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

}  // namespace
