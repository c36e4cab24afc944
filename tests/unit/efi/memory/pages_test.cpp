// alloc_pages_below, free_pages_sized and alloc_first_fit_pages.
#include "efi/memory/pages.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/unit/efi/stub_machine.h"

namespace {

using sim::service;

// Pages the code under test holds, in allocation order.
std::vector<sim::allocation> stub_pages(const sim::machine& m) {
  // The result holds copies, so it is a snapshot: a test that allocates or frees afterwards must
  // call this again to see the change.
  std::vector<sim::allocation> pages;
  for (const sim::allocation& a : m.memory().allocations(sim::owner::stub)) {
    // Pool blocks are listed under the same owner. Leaving them out lets a test count page
    // allocations alone, and lets first_fit compare this count with the full list to find a
    // leftover pool block.
    if (a.what == sim::allocation::kind::pages) pages.push_back(a);
  }
  return pages;
}

// Both checks are EXPECT, so a leak and a recorded misuse of the firmware interface are reported
// together in one run.
void expect_nothing_left(const sim::machine& m) {
  EXPECT_TRUE(sim::nothing_left_behind(m));
  EXPECT_TRUE(m.misuse().empty());
}

// The end of the highest free conventional memory below 4 GiB.
uint64_t top_of_free_memory(const sim::machine& m) {
  // The result stays 0 when no descriptor qualifies.
  uint64_t top = 0;
  for (const EFI_MEMORY_DESCRIPTOR& d : m.memory_map()) {
    // NumberOfPages counts units of 4096 bytes whatever the page size of the host, and end is the
    // first address after the region.
    const uint64_t end = d.PhysicalStart + d.NumberOfPages * 4096;
    // A region that crosses 4 GiB is skipped whole, not cut at the limit, while one ending exactly
    // at 4 GiB counts. Taking the maximum makes the result independent of the order of the map.
    if (d.Type == EfiConventionalMemory && end <= sim::four_gib && end > top) top = end;
  }
  return top;
}

// One limit and the page that must be chosen under it.
struct below_case {
  const char* name;
  uint32_t highest;
  uint32_t expected_start;  // 0: the top of free memory less one page
};

class alloc_pages_below_limit : public ::testing::TestWithParam<below_case> {};

// The limit is inclusive, so the byte after it is rounded down to a page boundary and the page
// ending there is expected. For 0x40001FFF that boundary is 0x40002000 and the page starts at
// 0x40001000. For 0x40002FFE the next byte is 0x40002FFF, which rounds down to the same boundary
// and gives the same page.
TEST_P(alloc_pages_below_limit, takes_the_last_page_at_or_below_the_rounded_limit) {
  stub_machine m;  // RAM from 0x40000000; the firmware allocates from the top down
  // This must be worked out before the allocation, because the allocation itself takes the top
  // page out of the free memory that top_of_free_memory looks at.
  const uint64_t expected =
      GetParam().expected_start != 0 ? GetParam().expected_start : top_of_free_memory(m) - 4096;
  uint32_t address = 0;
  // 100 bytes need one page, so the start of the allocation is also the start of the last page
  // under the limit.
  ASSERT_EQ(alloc_pages_below(100, &address, GetParam().highest), EFI_SUCCESS);
  EXPECT_EQ(address, expected);
  const std::vector<sim::allocation> pages = stub_pages(m);
  // This has to be an ASSERT, since the next lines index pages[0] and an empty vector has no such
  // element.
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].start, expected);
  EXPECT_EQ(pages[0].type, EfiLoaderData);
}

// The last argument turns each case name into the test name. GoogleTest accepts only letters,
// digits and underscores there, and the names must differ within the suite.
INSTANTIATE_TEST_SUITE_P(
    cases, alloc_pages_below_limit,
    ::testing::Values(below_case{"last_byte_of_a_page_stays", 0x40001FFF, 0x40001000},
                      below_case{"page_boundary_drops_to_the_page_before", 0x40002000, 0x40001000},
                      below_case{"inside_a_page_drops_to_the_page_before", 0x40002FFE, 0x40001000},
                      below_case{"whole_32_bit_space", 0xFFFFFFFF, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct size_case {
  uint32_t size;
  uint64_t pages;
};

class page_sizes : public ::testing::TestWithParam<size_case> {};

// Both functions get the same byte size and must round it up alike. 4097 bytes take 2 pages; if
// the release rounded down it would give back 1, and expect_nothing_left would find the other.
TEST_P(page_sizes, allocate_and_free_by_the_byte_size) {
  stub_machine m;
  uint32_t address = 0;
  ASSERT_EQ(alloc_pages_below(GetParam().size, &address, 0xFFFFFFFF), EFI_SUCCESS);
  const std::vector<sim::allocation> pages = stub_pages(m);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].pages, GetParam().pages);
  free_pages_sized(GetParam().size, address);
  expect_nothing_left(m);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(sizes, page_sizes,
                         ::testing::Values(size_case{1, 1}, size_case{4096, 1},
                                           size_case{4097, 2}, size_case{0x200000, 512}),
                         [](const auto& info) { return std::to_string(info.param.size); });
// clang-format on

TEST(alloc_pages_below, failure_leaves_the_address_alone) {
  // The arguments of fail are the service, the number of the call that fails first, and the status
  // it returns. Here the first page allocation is refused.
  stub_machine m{sim::scenario().fail(service::allocate_pages, 1, EFI_OUT_OF_RESOURCES)};
  // 0x5555 is not a multiple of 4096, so no page allocation could have produced it and any write
  // to the variable shows.
  uint32_t address = 0x5555;
  EXPECT_EQ(alloc_pages_below(4096, &address, 0xFFFFFFFF), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(address, 0x5555u);
  expect_nothing_left(m);
}

TEST(alloc_pages_below, limit_below_all_memory_is_out_of_resources) {
  stub_machine m;
  uint32_t address = 0;
  // The limit is the last byte before RAM starts at 0x40000000, so no page of memory lies under
  // it.
  EXPECT_EQ(alloc_pages_below(4096, &address, 0x3FFFFFFF), EFI_OUT_OF_RESOURCES);
  expect_nothing_left(m);
}

TEST(free_pages_sized, frees_part_of_a_larger_allocation) {
  stub_machine m;
  uint32_t address = 0;
  ASSERT_EQ(alloc_pages_below(3 * 4096, &address, 0xFFFFFFFF), EFI_SUCCESS);
  // 4097 bytes round up to two pages, released from the low end of the three. The page that stays
  // starts 8192 bytes above the address, which the checks below expect.
  free_pages_sized(4097, address);  // two pages
  const std::vector<sim::allocation> pages = stub_pages(m);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].start, address + 2 * 4096u);
  EXPECT_EQ(pages[0].pages, 1u);
}

TEST(free_pages_sized, size_zero_makes_no_call) {
  stub_machine m;
  // Nothing was allocated here. The test counts calls because a request to free zero pages would
  // otherwise reach the firmware.
  free_pages_sized(0, 0x40000000);
  EXPECT_EQ(m.calls(service::free_pages), 0u);
}

// First fit over a map of descriptors that are never touched, listed before
// the RAM that pool blocks come from (0x60000000, 1 MiB).
sim::scenario map_with(std::vector<sim::region> regions) {
  // Starting without memory keeps default RAM out of the map, so the regions given here come
  // first, in the order given. The search can still reach the 1 MiB added at the end: cases that
  // expect EFI_NOT_FOUND ask for more than it holds, set a minimum above it, or have the
  // allocation refused there too.
  sim::scenario s = sim::scenario::without_memory();
  for (const sim::region& r : regions) s.region(r.type, r.start, r.pages, r.attribute);
  return s.ram(0x60000000, 0x100000);
}

// The attribute is 0 unless a case is about attributes. The fifth member is not passed on by
// map_with.
sim::region conventional(uint64_t start, uint64_t pages, uint64_t attribute = 0) {
  return {EfiConventionalMemory, start, pages, attribute, false};
}

struct first_fit_case {
  const char* name;
  // A whole scenario, so that a case can add refused calls or another descriptor size to its map.
  sim::scenario setup;
  uint32_t size;
  // Rounding the start up can use up a region. 16 pages at 0x30001000 end at 0x30011000; aligned
  // to 0x10000 the start becomes 0x30010000 and only 0x1000 bytes remain. 24 pages at 0x10008000
  // end at 0x10020000, so 0x10000 bytes from 0x10010000 just fit.
  uint32_t alignment;
  // The lowest address allowed, rounded up to the alignment as well: 0x10005001 with an alignment
  // of 0x4000 gives 0x10008000.
  uint32_t minimum;
  EFI_STATUS status;
  uint32_t address;  // on success
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// first_fit_case. Without it a failing test would print the raw bytes of the case.
void PrintTo(const first_fit_case& c, std::ostream* os) { *os << c.name; }

class first_fit : public ::testing::TestWithParam<first_fit_case> {};

// On success the stub holds exactly the pages at the address; on failure it
// holds nothing and the address is left alone. Either way the fetched memory
// map is freed.
TEST_P(first_fit, takes_the_first_fitting_region_in_map_order) {
  const first_fit_case& c = GetParam();
  stub_machine m{c.setup};
  uint32_t address = 0x5555;
  // A wrong status does not end the test, so the checks for leftovers below still run.
  EXPECT_EQ(alloc_first_fit_pages(c.size, c.alignment, &address, c.minimum), c.status);

  const std::vector<sim::allocation> pages = stub_pages(m);
  // Equal counts mean that the stub holds page allocations and nothing else. This is checked
  // before the branch because the map buffer has to go on both paths.
  EXPECT_EQ(m.memory().allocations(sim::owner::stub).size(), pages.size())
      << "the fetched memory map was not freed";
  // The branch follows the expected status, not the returned one, so an unexpected success is also
  // caught by the checks for an untouched address and no pages.
  if (c.status == EFI_SUCCESS) {
    EXPECT_EQ(address, c.address);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].start, c.address);
    EXPECT_EQ(pages[0].pages, (c.size + 4095) / 4096);
    EXPECT_EQ(pages[0].type, EfiLoaderData);
  } else {
    EXPECT_EQ(address, 0x5555u);
    EXPECT_TRUE(pages.empty());
  }
  EXPECT_TRUE(m.misuse().empty());
}

// Two cases copy this scenario and add refusals to the copy. The one that expects EFI_NOT_FOUND
// refuses three calls, because after these two regions the RAM at 0x60000000 could also hold the
// page.
const sim::scenario two_regions =
    map_with({conventional(0x10000000, 64), conventional(0x20000000, 64)});
// The second region runs from 0xFFF00000 to 0x100100000. A 1 MiB block at its start ends exactly
// at 4 GiB and is allowed, while 2 MiB would reach past it. The region above 4 GiB is listed
// first, so it must be passed over and not have its start cut to 32 bits.
const sim::scenario around_4_gib = map_with({
    conventional(0x100100000, 0x10000),  // above 4 GiB
    conventional(0xFFF00000, 0x200),     // 1 MiB below 4 GiB, 1 MiB above
});

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, first_fit,
    ::testing::Values(
        // Alignments below a page mean a page.
        first_fit_case{"alignment_0_means_a_page", map_with({conventional(0x10001000, 16)}), 0x3000,
                       0, 0, EFI_SUCCESS, 0x10001000},
        first_fit_case{"alignment_1_means_a_page", map_with({conventional(0x10001000, 16)}), 0x3000,
                       1, 0, EFI_SUCCESS, 0x10001000},
        first_fit_case{"alignment_2048_means_a_page", map_with({conventional(0x10001000, 16)}),
                       0x3000, 2048, 0, EFI_SUCCESS, 0x10001000},
        first_fit_case{"alignment_4096", map_with({conventional(0x10001000, 16)}), 0x3000, 4096, 0,
                       EFI_SUCCESS, 0x10001000},
        first_fit_case{"region_that_fits_only_unaligned_is_skipped_for_the_next_in_map_order",
                       map_with({conventional(0x30001000, 16), conventional(0x20000000, 64)}),
                       0x10000, 0x10000, 0, EFI_SUCCESS, 0x20000000},
        first_fit_case{"map_order_wins_over_address_order",
                       map_with({conventional(0x30000000, 64), conventional(0x20000000, 64)}),
                       0x1000, 0x1000, 0, EFI_SUCCESS, 0x30000000},
        first_fit_case{"region_ending_exactly_at_the_allocation_is_taken",
                       map_with({conventional(0x10008000, 24)}), 0x10000, 0x10000, 0, EFI_SUCCESS,
                       0x10010000},
        first_fit_case{"minimum_inside_a_region_is_rounded_up_to_the_alignment",
                       map_with({conventional(0x10000000, 256)}), 0x2000, 0x4000, 0x10005001,
                       EFI_SUCCESS, 0x10008000},
        first_fit_case{"descriptors_that_cannot_serve_are_skipped",
                       map_with({
                           {EfiBootServicesData, 0x10000000, 64, 0, false},  // not conventional
                           conventional(0x11000000, 64, EFI_MEMORY_HOT_PLUGGABLE),  // bit 20
                           conventional(0x12000000, 3),  // too few pages
                           conventional(0x13000000, 64),
                       }),
                       0x4000, 0x1000, 0, EFI_SUCCESS, 0x13000000},
        first_fit_case{"hot_pluggable_memory_is_never_used",
                       map_with({conventional(
                           0x10000000, 0x10000,
                           EFI_MEMORY_HOT_PLUGGABLE | sim::default_ram_attributes)}),
                       0x200000, 0x200000, 0, EFI_NOT_FOUND, 0},
        first_fit_case{"minimum_above_every_region_is_not_found",
                       map_with({conventional(0x10000000, 64)}), 0x1000, 0x1000, 0x70000000,
                       EFI_NOT_FOUND, 0},
        // The search ends at 4 GiB: 2 MiB do not fit below it, 1 MiB does.
        first_fit_case{"search_ends_at_4_gib", around_4_gib, 0x200000, 0x1000, 0, EFI_NOT_FOUND, 0},
        first_fit_case{"last_mib_below_4_gib", around_4_gib, 0x100000, 0x1000, 0, EFI_SUCCESS,
                       0xFFF00000},
        first_fit_case{"refused_allocation_moves_on_to_the_next_fitting_region",
                       sim::scenario(two_regions)
                           .fail(service::allocate_pages, 1, EFI_OUT_OF_RESOURCES),
                       0x1000, 0x1000, 0, EFI_SUCCESS, 0x20000000},
        first_fit_case{"every_refused_allocation_gives_not_found",
                       sim::scenario(two_regions)
                           .fail(service::allocate_pages, 1, EFI_OUT_OF_RESOURCES, 3),
                       0x1000, 0x1000, 0, EFI_NOT_FOUND, 0},
        first_fit_case{"failed_snapshot_is_returned",
                       map_with({conventional(0x10000000, 64)})
                           .fail(service::get_memory_map, 2, EFI_DEVICE_ERROR),
                       0x1000, 0x1000, 0, EFI_DEVICE_ERROR, 0},
        first_fit_case{"descriptors_smaller_than_the_structure_are_not_read",
                       map_with({conventional(0x10000000, 64)}).descriptor_size(32), 0x1000, 0x1000,
                       0, EFI_NOT_FOUND, 0}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
