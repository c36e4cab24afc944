// place_kernel_image and move_image_to: where the kernel's reservation lands
// in the first 34 MiB of free memory, what is given back, and the failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "efi/cmdline/options.h"
#include "efi/memory/kernel_placement.h"
#include "tests/sim_firmware/text.h"
#include "tests/unit/efi/console_text.h"
#include "tests/unit/efi/stub_machine.h"

namespace {

using sim::service;

constexpr uint64_t ram_bytes = 64 << 20;
constexpr uint32_t untouched = 0xDEADBEEF;
// The room from image_addr to the end of the 32 MiB reservation, which
// begins 0x5000 below it: the most a kernel's image and zero-initialised
// area may take.
constexpr uint32_t largest_kernel = 0x2000000 - 0x5000;

std::vector<sim::allocation> stub_allocations(const sim::machine& m) {
  return m.memory().allocations(sim::owner::stub);
}

struct placement {
  uint32_t image_addr = untouched;
  uint32_t image_size = untouched;
  uint32_t reserve_addr = untouched;
  uint32_t reserve_size = untouched;

  EFI_STATUS place() {
    return place_kernel_image(&image_addr, &image_size, &reserve_addr, &reserve_size);
  }
  bool untouched_outputs() const {
    return image_addr == untouched && image_size == untouched && reserve_addr == untouched &&
           reserve_size == untouched;
  }
};

class kernel_placement_test : public ::testing::Test {
 protected:
  void TearDown() override { message_threshold = 7; }
};

struct block_case {
  const char* name;
  uint64_t block_start;  // the only RAM starts here, so the first fit does too
  uint32_t kernel_base;
  bool moved_up;         // kernel_base is the next 2 MiB boundary, with the message
  uint32_t freed_calls;  // FreePages calls: the head (when not empty) and the tail
};

class kernel_block : public kernel_placement_test,
                     public ::testing::WithParamInterface<block_case> {};

TEST_P(kernel_block, keeps_32_mib_from_kernel_base_plus_0x3000_and_frees_the_rest) {
  const block_case& c = GetParam();
  stub_machine m{sim::scenario::without_memory().ram(c.block_start, ram_bytes)};
  placement p;

  ASSERT_EQ(p.place(), EFI_SUCCESS);

  EXPECT_EQ(p.image_addr, c.kernel_base + 0x8000);
  EXPECT_EQ(p.reserve_addr, c.kernel_base + 0x3000);
  EXPECT_EQ(p.image_size, 0u);
  EXPECT_EQ(p.reserve_size, 0x2000000u);
  // Only the reservation stays allocated: head and tail went back whole.
  const std::vector<sim::allocation> held = stub_allocations(m);
  ASSERT_EQ(held.size(), 1u) << m.left_behind();
  EXPECT_EQ(held[0].what, sim::allocation::kind::pages);
  EXPECT_EQ(held[0].type, EfiLoaderData);
  EXPECT_EQ(held[0].start, p.reserve_addr);
  EXPECT_EQ(held[0].bytes, 0x2000000u);
  EXPECT_EQ(m.calls(service::free_pages), c.freed_calls);
  EXPECT_TRUE(m.misuse().empty());

  if (c.moved_up) {
    char text[128];
    snprintf(text, sizeof text,
             "EFI stub: Free memory starts at 0x%x, setting kernel_base to 0x%x\n",
             static_cast<uint32_t>(c.block_start), c.kernel_base);
    EXPECT_EQ(sim::readable(m.console_text()), on_console(text));
  } else {
    EXPECT_EQ(sim::readable(m.console_text()), "");
  }
}

// What the boot wrapper relies on, since it checks nothing on this path:
// the kernel address has bit 0 clear, and the 16 KiB below it (from the
// 16 KiB boundary at or below image_addr - 16 KiB) and the largest kernel
// accepted, whose image and zero-initialised area fill largest_kernel bytes
// from image_addr, lie in pages the stub holds, which nothing else can be
// given. The firmware's own record of the allocation is what counts here.
TEST_P(kernel_block, holds_what_the_boot_wrapper_uses) {
  stub_machine m{sim::scenario::without_memory()
                     .ram(GetParam().block_start, ram_bytes)
                     .payload({largest_kernel - 0x1000, 0x1000})};
  placement p;
  ASSERT_EQ(p.place(), EFI_SUCCESS);

  EXPECT_EQ(p.image_addr & 1, 0u);
  const uint64_t table_start = (uint64_t{p.image_addr} - 0x4000) & ~uint64_t{0x3FFF};
  const std::vector<sim::allocation> held = stub_allocations(m);
  ASSERT_EQ(held.size(), 1u) << m.left_behind();
  EXPECT_EQ(held[0].type, EfiLoaderData);
  EXPECT_LE(held[0].start, table_start);
  EXPECT_EQ(held[0].start + held[0].bytes, uint64_t{p.image_addr} + largest_kernel);
}

INSTANTIATE_TEST_SUITE_P(
    cases, kernel_block,
    ::testing::Values(
        // 3 pages in front, 509 behind.
        block_case{"on_a_2_mib_boundary", 0x40000000, 0x40000000, false, 2},
        // reserve_addr is the block's start: nothing in front, 512 pages behind.
        block_case{"boundary_plus_0x3000", 0x40203000, 0x40200000, false, 1},
        block_case{"boundary_plus_0x1000", 0x40201000, 0x40200000, false, 2},
        // 511 pages in front, one behind.
        block_case{"boundary_plus_0x4000", 0x40204000, 0x40400000, true, 2},
        block_case{"one_page_below_a_boundary", 0x403FF000, 0x40400000, true, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(kernel_placement_test, reports_the_addresses_at_debug_level) {
  stub_machine m{sim::scenario::without_memory().ram(0x40000000, ram_bytes)};
  message_threshold = 10;
  placement p;
  ASSERT_EQ(p.place(), EFI_SUCCESS);
  EXPECT_EQ(sim::readable(m.console_text()),
            on_console("EFI stub: DEBUG: image addr == 0x40008000, reserve_addr == 0x40003000\n"));
}

TEST_F(kernel_placement_test, takes_the_first_region_in_map_order_that_holds_34_mib) {
  // The map lists the higher region first; a region too small comes before both.
  stub_machine m{sim::scenario::without_memory()
                     .ram(0x50000000, 16 << 20)
                     .ram(0x60000000, ram_bytes)
                     .ram(0x40000000, ram_bytes)};
  placement p;
  ASSERT_EQ(p.place(), EFI_SUCCESS);
  EXPECT_EQ(p.reserve_addr, 0x60003000u);
}

TEST_F(kernel_placement_test, a_failed_free_of_head_or_tail_leaves_the_placement_standing) {
  stub_machine m{sim::scenario::without_memory()
                     .ram(0x40000000, ram_bytes)
                     .fail(service::free_pages, 1, EFI_DEVICE_ERROR, 2)};
  placement p;
  ASSERT_EQ(p.place(), EFI_SUCCESS);
  EXPECT_EQ(p.image_addr, 0x40008000u);
  EXPECT_EQ(p.reserve_addr, 0x40003000u);
  EXPECT_EQ(p.reserve_size, 0x2000000u);
  EXPECT_EQ(sim::readable(m.console_text()), "");
}

struct failure_case {
  const char* name;
  sim::scenario setup;
  EFI_STATUS status;
  std::string message;
};

class placement_failure : public kernel_placement_test,
                          public ::testing::WithParamInterface<failure_case> {};

TEST_P(placement_failure, leaves_nothing_allocated_and_the_outputs_unwritten) {
  const failure_case& c = GetParam();
  stub_machine m{c.setup};
  placement p;

  EXPECT_EQ(p.place(), c.status);

  EXPECT_TRUE(p.untouched_outputs());
  EXPECT_EQ(sim::readable(m.console_text()), on_console(c.message));
  EXPECT_TRUE(sim::nothing_left_behind(m));
  EXPECT_TRUE(m.misuse().empty());
}

const std::string no_memory =
    "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\n";

sim::scenario with_payload(uint32_t unpacked, uint32_t zero_fill) {
  return sim::scenario().payload({unpacked, zero_fill});
}

INSTANTIATE_TEST_SUITE_P(
    cases, placement_failure,
    ::testing::Values(
        failure_case{"no_region_of_34_mib",
                     sim::scenario::without_memory()
                         .ram(0x40000000, (34 << 20) - 4096)
                         .ram(0x50000000, 20 << 20),
                     EFI_NOT_FOUND, no_memory},
        failure_case{"every_allocation_refused",
                     sim::scenario().fail(service::allocate_pages, 1, EFI_OUT_OF_RESOURCES, 100),
                     EFI_NOT_FOUND, no_memory},
        // The memory-map snapshot's own status comes back unchanged.
        failure_case{"no_pool_for_the_memory_map",
                     sim::scenario().fail(service::allocate_pool, 1, EFI_OUT_OF_RESOURCES),
                     EFI_OUT_OF_RESOURCES, no_memory},
        failure_case{"memory_map_unreadable",
                     sim::scenario().fail(service::get_memory_map, 1, EFI_DEVICE_ERROR),
                     EFI_LOAD_ERROR, no_memory},
        // The kernel and its zero-initialised area must fit between
        // image_addr and the reservation's end.
        failure_case{"kernel_one_byte_too_large", with_payload(largest_kernel - 100, 101),
                     EFI_LOAD_ERROR,
                     "EFI stub: ERROR: Kernel needs 0x1ffaf9c bytes plus 0x65 "
                     "zero-initialised, more than the 0x1ffb000 reserved for it\n"},
        failure_case{"sizes_whose_sum_wraps_in_32_bits", with_payload(0xFFFFF000, 0x2000),
                     EFI_LOAD_ERROR,
                     "EFI stub: ERROR: Kernel needs 0xfffff000 bytes plus 0x2000 "
                     "zero-initialised, more than the 0x1ffb000 reserved for it\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(kernel_placement_test, a_kernel_that_fills_the_room_exactly_is_placed) {
  stub_machine m{with_payload(largest_kernel - 100, 100)};
  placement p;
  EXPECT_EQ(p.place(), EFI_SUCCESS);
}

// move_image_to, which the boot path does not call.
class move_image_test : public kernel_placement_test {
 protected:
  // An image of image_bytes in firmware memory, filled with a pattern.
  uint32_t make_image(sim::machine& m, uint32_t image_bytes) {
    const uint64_t pages = (image_bytes + 4095) / 4096;
    const uint64_t at = m.memory().allocate_firmware_pages(EfiLoaderCode, pages);
    auto* bytes = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(at));
    for (uint32_t i = 0; i < image_bytes; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return static_cast<uint32_t>(at);
  }

  static bool same_bytes(uint32_t a, uint32_t b, uint32_t bytes) {
    return memcmp(reinterpret_cast<const void*>(uintptr_t{a}),
                  reinterpret_cast<const void*>(uintptr_t{b}), bytes) == 0;
  }
};

TEST_F(move_image_test, copies_to_the_preferred_address_when_it_is_free) {
  stub_machine m;
  const uint32_t old_address = make_image(m, 0x2800);
  uint32_t address = old_address;

  ASSERT_EQ(move_image_to(&address, 0x2800, 0x5000, 0x41000000, 0x200000, 0), EFI_SUCCESS);

  EXPECT_EQ(address, 0x41000000u);
  EXPECT_TRUE(same_bytes(address, old_address, 0x2800));
  const std::vector<sim::allocation> held = stub_allocations(m);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].start, 0x41000000u);
  EXPECT_EQ(held[0].bytes, 0x5000u);
  EXPECT_EQ(held[0].type, EfiLoaderData);
  EXPECT_EQ(sim::readable(m.console_text()), "");
}

TEST_F(move_image_test, falls_back_to_the_first_fit_above_the_minimum) {
  stub_machine m;
  const uint32_t old_address = make_image(m, 0x3000);
  uint32_t address = old_address;

  // The preferred address is the image's own, which is taken.
  ASSERT_EQ(move_image_to(&address, 0x3000, 0x3000, old_address, 0x200000, 0x40100000),
            EFI_SUCCESS);

  EXPECT_EQ(address, 0x40200000u);
  EXPECT_TRUE(same_bytes(address, old_address, 0x3000));
  ASSERT_EQ(stub_allocations(m).size(), 1u);
  EXPECT_EQ(stub_allocations(m)[0].start, 0x40200000u);
  EXPECT_TRUE(m.misuse().empty());
}

TEST_F(move_image_test, reports_when_no_memory_can_be_had) {
  stub_machine m{sim::scenario().fail(service::allocate_pages, 1, EFI_OUT_OF_RESOURCES, 100)};
  const uint32_t old_address = make_image(m, 0x1000);
  uint32_t address = old_address;

  EXPECT_EQ(move_image_to(&address, 0x1000, 0x1000, 0x41000000, 0x1000, 0), EFI_NOT_FOUND);

  EXPECT_EQ(address, old_address);
  EXPECT_EQ(sim::readable(m.console_text()),
            on_console("EFI stub: ERROR: Failed to allocate usable memory for kernel.\n"));
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

struct argument_case {
  const char* name;
  bool null_address;
  uint32_t image_size;
  uint32_t allocation_size;
  EFI_STATUS status;
};

class move_image_arguments : public move_image_test,
                             public ::testing::WithParamInterface<argument_case> {};

TEST_P(move_image_arguments, are_checked_before_anything_is_allocated) {
  const argument_case& c = GetParam();
  stub_machine m;
  const uint32_t old_address = make_image(m, 0x2000);
  uint32_t address = old_address;

  EXPECT_EQ(move_image_to(c.null_address ? nullptr : &address, c.image_size, c.allocation_size,
                          0x41000000, 0x1000, 0),
            c.status);

  if (c.status != EFI_SUCCESS) {
    EXPECT_EQ(address, old_address);
    EXPECT_TRUE(m.call_log().empty());
  } else {
    EXPECT_EQ(address, 0x41000000u);
  }
  EXPECT_EQ(sim::readable(m.console_text()), "");
}

INSTANTIATE_TEST_SUITE_P(
    cases, move_image_arguments,
    ::testing::Values(
        argument_case{"allocation_equal_to_the_image", false, 0x2000, 0x2000, EFI_SUCCESS},
        argument_case{"allocation_one_byte_short", false, 0x2000, 0x1FFF, EFI_INVALID_PARAMETER},
        argument_case{"empty_image", false, 0, 0x2000, EFI_INVALID_PARAMETER},
        argument_case{"no_address", true, 0x2000, 0x2000, EFI_INVALID_PARAMETER}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
