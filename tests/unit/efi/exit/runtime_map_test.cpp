// The runtime virtual map: virtual addresses from 0x20000000 in map order,
// the list SetVirtualAddressMap receives, novamap, a list that is too small,
// the list's allocation, and the runtime-properties rule.
#include "efi/exit/runtime_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "efi/cmdline/options.h"
#include "efi_guids.h"
#include "tests/unit/efi/boot_fixture.h"
#include "tests/unit/efi/stub_machine.h"

namespace {

using sim::service;

// EFI_MEMORY_DESCRIPTOR itself takes 40 bytes, which leaves 8 bytes of padding per entry. Code
// that steps by sizeof instead of the given size reads the second descriptor from the wrong place.
constexpr uint32_t stride = 48;  // descriptors as edk2 spaces them
// Unlike any address the tests expect, so a runtime descriptor whose VirtualStart was not
// rewritten is noticed.
constexpr uint64_t firmware_virtual_start = 0x5A5A5A5A5A5A5A5A;

struct region {
  uint64_t start;
  // Pages are 4 KiB, so 512 of them make 2 MiB and 16 make 64 KiB.
  uint64_t pages;
  bool runtime;
};

// A memory map as the firmware writes it: descriptors 48 bytes apart, each
// with its own padding bytes, and a VirtualStart the firmware filled in.
std::vector<uint8_t> make_map(const std::vector<region>& regions) {
  std::vector<uint8_t> map(regions.size() * stride);
  for (size_t i = 0; i < regions.size(); ++i) {
    EFI_MEMORY_DESCRIPTOR d{};
    // The type and the EFI_MEMORY_RUNTIME attribute below change together, so a region counts as
    // runtime by either one.
    d.Type = regions[i].runtime ? EfiRuntimeServicesCode : EfiConventionalMemory;
    d.PhysicalStart = regions[i].start;
    d.VirtualStart = firmware_virtual_start;
    d.NumberOfPages = regions[i].pages;
    d.Attribute = EFI_MEMORY_WB | (regions[i].runtime ? EFI_MEMORY_RUNTIME : 0);
    memcpy(&map[i * stride], &d, sizeof d);
    // The padding differs per descriptor, so a list entry that took its tail from another
    // descriptor, or dropped it, fails the byte comparison.
    memset(&map[i * stride + sizeof d], static_cast<int>(0xC0 + i), stride - sizeof d);
  }
  return map;
}

// Only for handing the buffer to build_runtime_map. Indexing the result would step by 40 bytes,
// not 48; use descriptor() to read an entry.
EFI_MEMORY_DESCRIPTOR* first(std::vector<uint8_t>& bytes) {
  return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(bytes.data());
}

EFI_MEMORY_DESCRIPTOR descriptor(const std::vector<uint8_t>& bytes, size_t index) {
  EFI_MEMORY_DESCRIPTOR d;
  memcpy(&d, &bytes[index * stride], sizeof d);
  return d;
}

class runtime_map_test : public ::testing::Test {
 protected:
  // novamap_flag is global and outlives a test, so it is cleared here even when an assertion ended
  // the test early.
  void TearDown() override { novamap_flag = 0; }
};

// Regions are packed upwards from 0x20000000. Each keeps its physical offset within 64 KiB, and
// starts from the next 64 KiB boundary, or the next 2 MiB boundary if it is at least 2 MiB long
// and physically aligned to 2 MiB.
struct placement_case {
  const char* name;
  std::vector<region> regions;
  // In mixed_regions the first region fills 0x20000000 to 0x20200000. 0xBFF71000 lies 0x1000 past
  // a 64 KiB boundary, so it goes to 0x20201000 and ends at 0x20204000. The 4 MiB region at
  // 0xB0000000 is 2 MiB aligned and moves up to 0x20400000; the last one follows directly at
  // 0x20800000.
  std::vector<uint64_t> virtual_starts;  // of the runtime regions, in map order
};

class runtime_map_placement : public runtime_map_test,
                              public ::testing::WithParamInterface<placement_case> {};

TEST_P(runtime_map_placement, places_runtime_regions_in_map_order) {
  const placement_case& c = GetParam();
  const std::vector<uint8_t> original = make_map(c.regions);
  // build_runtime_map writes the new VirtualStart values into the map itself, so an untouched copy
  // is kept to compare against.
  std::vector<uint8_t> map = original;
  std::vector<uint8_t> list(map.size(), 0xEE);
  // A nonzero start proves that count is written even when there are no runtime regions to list.
  uint32_t count = 99;

  ASSERT_TRUE(build_runtime_map(first(map), static_cast<uint32_t>(map.size()), stride, first(list),
                                static_cast<uint32_t>(list.size()), &count));

  // Stops here on a mismatch, because the loop below indexes virtual_starts and the list by the
  // number of runtime regions seen.
  ASSERT_EQ(count, c.virtual_starts.size());
  // Advances on runtime regions only, while i walks the whole map, so it is the position in both
  // the list and virtual_starts.
  size_t listed = 0;
  for (size_t i = 0; i < c.regions.size(); ++i) {
    const uint8_t* now = &map[i * stride];
    if (!c.regions[i].runtime) {
      // Other regions must stay identical to the last byte, including the VirtualStart the
      // firmware left in them.
      EXPECT_EQ(memcmp(now, &original[i * stride], stride), 0) << "descriptor " << i;
      continue;
    }
    EXPECT_EQ(descriptor(map, i).VirtualStart, c.virtual_starts[listed]) << "descriptor " << i;
    // The list holds the whole descriptor, padding and new VirtualStart included.
    EXPECT_EQ(memcmp(&list[listed * stride], now, stride), 0) << "list entry " << listed;
    ++listed;
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, runtime_map_placement,
    ::testing::Values(
        placement_case{"mixed_regions",
                       {{0xBFE00000, 512, true},
                        {0x80000000, 100, false},
                        {0xBFF71000, 3, true},
                        {0xB0000000, 1024, true},
                        {0xBFFF0000, 16, true}},
                       {0x20000000, 0x20201000, 0x20400000, 0x20800000}},
        placement_case{"aligned_region_of_2_mib_goes_to_a_2_mib_boundary",
                       {{0xBFF71000, 3, true}, {0xA0000000, 512, true}},
                       {0x20001000, 0x20200000}},
        placement_case{"aligned_region_below_2_mib_goes_to_a_64_kib_boundary",
                       {{0xBFF71000, 3, true}, {0xA0000000, 511, true}},
                       {0x20001000, 0x20010000}},
        placement_case{"region_of_2_mib_aligned_to_64_kib_only",
                       {{0xBFF71000, 3, true}, {0xA0010000, 512, true}},
                       {0x20001000, 0x20010000}},
        placement_case{"addresses_beyond_32_bits",
                       {{0x100000000, 0x100000, true}, {0x200000000, 1, true}},
                       {0x20000000, 0x120000000}},
        placement_case{"no_runtime_regions", {{0x40000000, 0x8000, false}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(runtime_map_test, novamap_maps_runtime_regions_one_to_one_and_lists_nothing) {
  // With the flag set, VirtualStart becomes the physical address and no entry is stored, which is
  // why a null list of zero bytes is accepted below.
  novamap_flag = 1;
  const std::vector<region> regions = {
      {0xBFE00000, 512, true}, {0x80000000, 100, false}, {0xBFF71000, 3, true}};
  const std::vector<uint8_t> original = make_map(regions);
  std::vector<uint8_t> map = original;
  uint32_t count = 99;

  ASSERT_TRUE(
      build_runtime_map(first(map), static_cast<uint32_t>(map.size()), stride, nullptr, 0, &count));

  EXPECT_EQ(count, 0u);
  EXPECT_EQ(descriptor(map, 0).VirtualStart, 0xBFE00000u);
  EXPECT_EQ(memcmp(&map[stride], &original[stride], stride), 0);
  EXPECT_EQ(descriptor(map, 2).VirtualStart, 0xBFF71000u);
}

TEST_F(runtime_map_test, list_without_room_is_never_overrun) {
  std::vector<uint8_t> map =
      make_map({{0xA0000000, 1, true}, {0xA0100000, 1, true}, {0xA0200000, 1, true}});
  // The buffer really holds three entries, but the call is told of two. The third slot is thus a
  // guard area whose 0xEE bytes reveal an overrun without corrupting memory.
  std::vector<uint8_t> list(3 * stride, 0xEE);
  uint32_t count = 0;

  EXPECT_FALSE(build_runtime_map(first(map), static_cast<uint32_t>(map.size()), stride, first(list),
                                 2 * stride, &count));

  // On failure count still gives the number of entries that fitted: two of the three runtime
  // regions.
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(list[2 * stride], 0xEE);
  EXPECT_EQ(list.back(), 0xEE);
}

// A size of 0 would never move a walk forward, so the map has to be treated as empty. That counts
// as success, with count set to 0 and the map unchanged.
TEST_F(runtime_map_test, descriptor_size_too_small_for_a_descriptor_visits_nothing) {
  std::vector<uint8_t> map = make_map({{0xA0000000, 1, true}});
  const std::vector<uint8_t> original = map;
  uint32_t count = 99;

  EXPECT_TRUE(
      build_runtime_map(first(map), static_cast<uint32_t>(map.size()), 0, nullptr, 0, &count));

  EXPECT_EQ(count, 0u);
  EXPECT_EQ(map, original);
}

TEST(alloc_runtime_map, list_has_room_for_the_whole_map_at_the_probe) {
  // 56 differs from both sizeof the descriptor and the 48 used above, so only a size taken from
  // the firmware's answer gives the right result.
  stub_machine m{sim::scenario().descriptor_size(56).descriptor_version(2)};
  // Taken before the call, because allocating the list can itself change the memory map.
  const size_t descriptors = m.memory_map().size();
  EFI_MEMORY_DESCRIPTOR* list = nullptr;
  uint32_t descriptor_size = 0;
  uint32_t descriptor_version = 0;
  uint32_t list_bytes = 0;

  ASSERT_EQ(alloc_runtime_map(&list, &descriptor_size, &descriptor_version, &list_bytes),
            EFI_SUCCESS);

  EXPECT_EQ(descriptor_size, 56u);
  EXPECT_EQ(descriptor_version, 2u);
  EXPECT_EQ(list_bytes, descriptors * 56);
  const sim::allocation* block = m.memory().pool_block(list);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->type, EfiLoaderData);
  EXPECT_EQ(block->bytes, list_bytes);
  // On success the list belongs to the caller, so it has to be freed before the leftover check.
  boot_services()->FreePool(list);
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

// A failed probe is reported as EFI_LOAD_ERROR whatever the firmware returned. Even EFI_SUCCESS is
// a failure there, since a size probe should end in EFI_BUFFER_TOO_SMALL. The status of a failed
// pool allocation is passed on as it is.
struct alloc_failure_case {
  const char* name;
  service failing;
  EFI_STATUS injected;
  EFI_STATUS expected;
};

class alloc_runtime_map_failure : public ::testing::TestWithParam<alloc_failure_case> {};

TEST_P(alloc_runtime_map_failure, leaves_nothing_allocated) {
  const alloc_failure_case& c = GetParam();
  stub_machine m{sim::scenario().fail(c.failing, 1, c.injected)};
  // A marker that is compared but not dereferenced. Together with the 7 in list_bytes it shows
  // that a failed call leaves the caller's list and its size alone.
  auto* untouched = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(0x1234);
  EFI_MEMORY_DESCRIPTOR* list = untouched;
  uint32_t descriptor_size = 0;
  uint32_t descriptor_version = 0;
  uint32_t list_bytes = 7;

  EXPECT_EQ(alloc_runtime_map(&list, &descriptor_size, &descriptor_version, &list_bytes),
            c.expected);

  EXPECT_EQ(list, untouched);
  EXPECT_EQ(list_bytes, 7u);
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, alloc_runtime_map_failure,
    ::testing::Values(
        alloc_failure_case{"probe_fails", service::get_memory_map, EFI_DEVICE_ERROR,
                           EFI_LOAD_ERROR},
        alloc_failure_case{"probe_answers_success", service::get_memory_map, EFI_SUCCESS,
                           EFI_LOAD_ERROR},
        alloc_failure_case{"pool_fails", service::allocate_pool, EFI_OUT_OF_RESOURCES,
                           EFI_OUT_OF_RESOURCES}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// The runtime-properties rule: a firmware that cannot set the virtual map
// switches it off.
struct properties_case {
  const char* name;
  bool table;
  // Bit 0x0080 stands for SetVirtualAddressMap. 0x01B0 has it; 0x3F7F has every one of the low 14
  // bits except it, and 0xFFFFC000 has none of those 14, so both of these switch novamap on.
  uint32_t supported;
  uint8_t novamap_before;
  // The rule can set the flag but does not clear it: a 1 given beforehand stays 1 even when the
  // table reports support.
  uint8_t novamap_after;
};

// Without this, GoogleTest prints the struct as raw bytes in failure messages.
void PrintTo(const properties_case& c, std::ostream* out) { *out << c.name; }

class runtime_properties_rule : public ::testing::TestWithParam<properties_case> {
 protected:
  // The rule changes global options, so they are reset on both sides: earlier tests cannot affect
  // a case, and a case cannot affect later tests.
  void SetUp() override { boot_fixture::reset_stub_options(); }
  void TearDown() override { boot_fixture::reset_stub_options(); }
};

std::vector<uint8_t> properties_table(uint32_t supported) {
  EFI_RT_PROPERTIES_TABLE table = {EFI_RT_PROPERTIES_TABLE_VERSION, sizeof table, supported};
  std::vector<uint8_t> bytes(sizeof table);
  memcpy(bytes.data(), &table, sizeof table);
  return bytes;
}

TEST_P(runtime_properties_rule, sets_novamap_only_when_the_map_is_unsupported) {
  const properties_case& c = GetParam();
  sim::scenario s;
  // Without a table the rule has nothing to go by and leaves the flag as it was; supported is then
  // unused.
  if (c.table) s.config_table_bytes(EFI_RT_PROPERTIES_TABLE_GUID, properties_table(c.supported));
  stub_machine m{s};
  novamap_flag = c.novamap_before;
  apply_runtime_properties_rule();
  EXPECT_EQ(novamap_flag, c.novamap_after);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, runtime_properties_rule,
    ::testing::Values(
        properties_case{"no_table", false, 0, 0, 0},
        properties_case{"no_table_keeps_the_option", false, 0, 1, 1},
        properties_case{"virtual_map_supported", true, 0x01B0, 0, 0},
        properties_case{"virtual_map_supported_keeps_the_option", true, 0x01B0, 1, 1},
        properties_case{"virtual_map_unsupported", true, 0x3F7F, 0, 1},
        properties_case{"only_undefined_bits", true, 0xFFFFC000, 0, 1},
        properties_case{"nothing_supported", true, 0, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
