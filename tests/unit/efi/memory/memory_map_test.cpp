// fetch_memory_map: the size probe, room for 32 more descriptors, publishing
// as a configuration table, and failure paths that leave nothing behind.
#include "efi/memory/memory_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "efi/entry/system_table.h"
#include "tests/unit/efi/stub_machine.h"

namespace {

using sim::service;

constexpr uint64_t ram_start = 0x40000000;

// Adds count descriptors to the map: single firmware pages, apart from each
// other, in the middle of RAM (two descriptors each) and at its start (one).
void add_descriptors(sim::machine& m, int count) {
  // A page taken from the middle of free RAM adds its own descriptor and one for the free memory
  // split off behind it. The step of 0x2000 leaves a free page between neighbours, which keeps
  // them from merging. A count of 31 thus takes 15 pages here for 30 descriptors, and one more
  // page below.
  for (int i = 0; i < count / 2; ++i) {
    EFI_PHYSICAL_ADDRESS page = ram_start + 0x100000 + i * 0x2000;
    ASSERT_EQ(m.memory().allocate_pages(AllocateAddress, EfiBootServicesData, 1, &page,
                                        sim::owner::firmware),
              EFI_SUCCESS);
  }
  // No free memory lies in front of the first page of RAM, so taking it adds only one descriptor.
  if (count % 2 != 0) {
    EFI_PHYSICAL_ADDRESS page = ram_start;
    ASSERT_EQ(m.memory().allocate_pages(AllocateAddress, EfiBootServicesData, 1, &page,
                                        sim::owner::firmware),
              EFI_SUCCESS);
  }
}

// Frees a record the way its owner does: withdrawn first when published.
void release(memory_map_record* record, bool published) {
  // Installing a null table removes the entry for that GUID. Freeing the record first would leave
  // the configuration table pointing at freed memory for a while.
  if (published) boot_services()->InstallConfigurationTable(&memory_map_table_guid, nullptr);
  boot_services()->FreePool(record);
}

void expect_nothing_left(const sim::machine& m) {
  EXPECT_TRUE(sim::nothing_left_behind(m));
  EXPECT_TRUE(m.misuse().empty());
}

// The parameter is the publish argument, so each of these tests runs once for a private record and
// once for a published one.
class fetch_memory_map_test : public ::testing::TestWithParam<bool> {};

TEST_P(fetch_memory_map_test, snapshot_has_room_for_32_more_descriptors) {
  const bool publish = GetParam();
  stub_machine m;
  // Counted before the call, as the size probe sees the map: the capacity derives from this
  // number, not from the later map that includes the record's own block.
  const size_t probed = m.memory_map().size();
  memory_map_record* record = nullptr;

  ASSERT_EQ(fetch_memory_map(&record, publish), EFI_SUCCESS);

  const std::vector<EFI_MEMORY_DESCRIPTOR> map = m.memory_map();  // with the record's block
  EXPECT_EQ(record->capacity_bytes, (probed + 32) * 48);
  EXPECT_EQ(record->map_bytes, map.size() * 48);
  EXPECT_EQ(record->entry_size, 48u);
  EXPECT_EQ(record->entry_version, EFI_MEMORY_DESCRIPTOR_VERSION);
  // The key must still match the firmware's current one. An allocation or free after the map was
  // read would change it, and ExitBootServices rejects a stale key.
  EXPECT_EQ(record->exit_key, m.memory().map_key());
  // Entries lie entry_size bytes apart, which may exceed the structure's size, so the helper finds
  // each one and only the structure's own bytes are compared.
  for (uint32_t i = 0; i < map.size(); ++i) {
    EXPECT_EQ(memcmp(memory_map_descriptor(record, i), &map[i], sizeof map[i]), 0) << i;
  }
  EXPECT_EQ(reinterpret_cast<uint8_t*>(memory_map_descriptors(record)) -
                reinterpret_cast<uint8_t*>(record),
            24);

  const sim::allocation* block = m.memory().pool_block(record);
  ASSERT_NE(block, nullptr);
  // Header and descriptors share one pool block: 24 bytes, then the full capacity, including the
  // part the map does not fill.
  EXPECT_EQ(block->bytes, 24 + record->capacity_bytes);
  // A published record must outlast the boot services, and an operating system keeps ACPI reclaim
  // memory until it has finished with the tables there; loader data may be reused at once.
  EXPECT_EQ(block->type, publish ? EfiACPIReclaimMemory : EfiLoaderData);
  EXPECT_EQ(m.config_table(memory_map_table_guid), publish ? record : nullptr);

  release(record, publish);
  expect_nothing_left(m);
}

TEST_P(fetch_memory_map_test, descriptor_size_comes_from_the_firmware) {
  stub_machine m{sim::scenario().descriptor_size(40)};
  const size_t probed = m.memory_map().size();
  memory_map_record* record = nullptr;
  ASSERT_EQ(fetch_memory_map(&record, GetParam()), EFI_SUCCESS);
  EXPECT_EQ(record->entry_size, 40u);
  EXPECT_EQ(record->capacity_bytes, (probed + 32) * 40);
  release(record, GetParam());
}

// The first GetMemoryMap call is the size probe and the second reads the map, so the hook makes
// the map grow between the two. 1 + 31 descriptors use up the 32 spare ones exactly, hence
// map_bytes equals capacity_bytes.
TEST_P(fetch_memory_map_test, map_grown_by_32_descriptors_still_fits) {
  // The record's own pool block adds one descriptor, the hook 31 more.
  stub_machine m{sim::scenario().before(service::get_memory_map, 2,
                                        [](sim::machine& m) { add_descriptors(m, 31); })};
  const size_t probed = m.memory_map().size();
  memory_map_record* record = nullptr;
  ASSERT_EQ(fetch_memory_map(&record, GetParam()), EFI_SUCCESS);
  EXPECT_EQ(record->map_bytes, (probed + 32) * 48);
  EXPECT_EQ(record->map_bytes, record->capacity_bytes);
  release(record, GetParam());
  expect_nothing_left(m);
}

// 1 + 32 descriptors are one more than the spare room. The firmware's status is returned without
// another attempt, and the pages added by the hook belong to the firmware, so they do not count as
// left behind.
TEST_P(fetch_memory_map_test, map_grown_beyond_the_room_fails_and_leaves_nothing) {
  stub_machine m{sim::scenario().before(service::get_memory_map, 2,
                                        [](sim::machine& m) { add_descriptors(m, 32); })};
  memory_map_record* record = nullptr;
  EXPECT_EQ(fetch_memory_map(&record, GetParam()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(record, nullptr);
  expect_nothing_left(m);
}

// Installing a table can itself change the memory map, so doing it after the read could make the
// map and its key out of date.
TEST_P(fetch_memory_map_test, table_is_installed_before_the_map_is_read) {
  bool installed_at_read = false;
  stub_machine m{sim::scenario().before(service::get_memory_map, 2, [&](sim::machine& m) {
    installed_at_read = m.config_table(memory_map_table_guid) != nullptr;
  })};
  memory_map_record* record = nullptr;
  ASSERT_EQ(fetch_memory_map(&record, GetParam()), EFI_SUCCESS);
  EXPECT_EQ(installed_at_read, GetParam());
  release(record, GetParam());
}

INSTANTIATE_TEST_SUITE_P(publish, fetch_memory_map_test, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "published" : "private"; });

// nth counts calls of the one service named in which. The probe is expected to end with
// EFI_BUFFER_TOO_SMALL, so both success and another error there become EFI_LOAD_ERROR; failures of
// later steps come back with their own status.
struct failure_case {
  const char* name;
  bool publish;
  service which;
  uint32_t nth;
  EFI_STATUS injected;
  EFI_STATUS result;
};

class fetch_memory_map_failure : public ::testing::TestWithParam<failure_case> {};

TEST_P(fetch_memory_map_failure, leaves_nothing_allocated_or_installed) {
  const failure_case& c = GetParam();
  stub_machine m{sim::scenario().fail(c.which, c.nth, c.injected)};
  // A recognisable pointer that is never dereferenced: finding it unchanged shows that the output
  // was not written at all, not even with null.
  memory_map_record* const untouched = reinterpret_cast<memory_map_record*>(0x1234);
  memory_map_record* record = untouched;
  EXPECT_EQ(fetch_memory_map(&record, c.publish), c.result);
  EXPECT_EQ(record, untouched);
  EXPECT_EQ(m.config_table(memory_map_table_guid), nullptr);
  expect_nothing_left(m);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, fetch_memory_map_failure,
    ::testing::Values(
        failure_case{"probe_succeeds", false, service::get_memory_map, 1, EFI_SUCCESS,
                     EFI_LOAD_ERROR},
        failure_case{"probe_fails", true, service::get_memory_map, 1, EFI_INVALID_PARAMETER,
                     EFI_LOAD_ERROR},
        failure_case{"pool_exhausted", false, service::allocate_pool, 1, EFI_OUT_OF_RESOURCES,
                     EFI_OUT_OF_RESOURCES},
        failure_case{"published_pool_exhausted", true, service::allocate_pool, 1,
                     EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
        failure_case{"table_not_installed", true, service::install_configuration_table, 1,
                     EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
        failure_case{"read_fails", false, service::get_memory_map, 2, EFI_DEVICE_ERROR,
                     EFI_DEVICE_ERROR},
        failure_case{"published_read_fails", true, service::get_memory_map, 2, EFI_DEVICE_ERROR,
                     EFI_DEVICE_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(fetch_memory_map, withdrawal_failure_after_a_failed_read_still_frees_the_record) {
  // The first install call publishes the record and the second withdraws it after the failed read.
  // A failure of that second call must not keep the record from being freed, exactly once.
  stub_machine m{sim::scenario()
                     .fail(service::get_memory_map, 2, EFI_DEVICE_ERROR)
                     .fail(service::install_configuration_table, 2, EFI_DEVICE_ERROR)};
  memory_map_record* record = nullptr;
  EXPECT_EQ(fetch_memory_map(&record, true), EFI_DEVICE_ERROR);
  EXPECT_EQ(m.calls(service::free_pool), 1u);
  EXPECT_TRUE(m.memory().allocations(sim::owner::stub).empty());
}

// 32 times 0x08000000 is 2^32, which is 0 in 32 bits, so an unchecked sum would ask for a far
// smaller block than the map needs. The refusal has to come before AllocatePool is called.
TEST(fetch_memory_map, sizes_beyond_32_bits_are_refused_before_allocating) {
  // 32 spare descriptors of 128 MiB each would wrap the size of the block.
  stub_machine m{sim::scenario().descriptor_size(0x08000000)};
  memory_map_record* record = nullptr;
  EXPECT_EQ(fetch_memory_map(&record, false), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(m.calls(service::allocate_pool), 0u);
  expect_nothing_left(m);
}

}  // namespace
