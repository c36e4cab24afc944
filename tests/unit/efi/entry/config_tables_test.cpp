// Lookup in the firmware's configuration tables, the runtime-properties rule
// that can switch the virtual map off, and the memory-reservation record.
#include <gtest/gtest.h>

#include <cstring>

#include "efi/cmdline/options.h"
#include "efi/entry/boot_sequence.h"
#include "efi/entry/system_table.h"
#include "efi/exit/runtime_map.h"
#include "efi/kernel_tables.h"
#include "efi_guids.h"
#include "tests/unit/efi/boot_fixture.h"
#include "tests/unit/efi/stub_machine.h"

namespace {

using sim::service;

// Checks find_config_table, apply_runtime_properties_rule and install_memreserve_entry. The lookup
// tests point the global system_table at a table of their own, while the others build a
// stub_machine and let the simulated firmware supply the tables. The rule's outcome is read from
// the global novamap_flag, so the stub's options are reset around each of its cases.
constexpr EFI_GUID first_guid = {0x11111111, 0x2222, 0x3333, {4, 5, 6, 7, 8, 9, 10, 11}};
// Differs from first_guid only in the last byte, 12 against 11, so a comparison that stopped short
// of all 16 bytes would take one for the other.
constexpr EFI_GUID second_guid = {0x11111111, 0x2222, 0x3333, {4, 5, 6, 7, 8, 9, 10, 12}};

// A system table of the test's own, so that an array may hold one GUID twice.
class own_tables : public ::testing::Test {
 protected:
  // Stores the array pointer without copying the entries, so the array must stay alive during the
  // lookups. A second call replaces the list.
  void use(EFI_CONFIGURATION_TABLE* array, UINTN count) {
    table_.NumberOfTableEntries = count;
    table_.ConfigurationTable = array;
    system_table = &table_;
  }
  // The global would otherwise keep pointing into a fixture that is destroyed after the test.
  void TearDown() override { system_table = nullptr; }

  EFI_SYSTEM_TABLE table_{};
};

TEST_F(own_tables, first_entry_with_the_guid_wins) {
  int a = 0, b = 0, c = 0;
  EFI_CONFIGURATION_TABLE array[] = {{second_guid, &a}, {first_guid, &b}, {first_guid, &c}};
  use(array, 3);
  // Entries 1 and 2 share first_guid but carry different pointers, so &b shows that the first
  // match is returned.
  EXPECT_EQ(find_config_table(first_guid), &b);
  EXPECT_EQ(find_config_table(second_guid), &a);
}

TEST_F(own_tables, guid_differing_in_one_byte_is_not_found) {
  int a = 0;
  EFI_CONFIGURATION_TABLE array[] = {{second_guid, &a}};
  use(array, 1);
  EXPECT_EQ(find_config_table(first_guid), nullptr);
}

TEST_F(own_tables, entries_past_the_count_are_not_read) {
  int a = 0;
  // The matching entry sits at index 1 while the count is 1, so only index 0 may be considered.
  EFI_CONFIGURATION_TABLE array[] = {{second_guid, &a}, {first_guid, &a}};
  use(array, 1);
  EXPECT_EQ(find_config_table(first_guid), nullptr);
  use(nullptr, 0);  // an empty list need not have an array
  EXPECT_EQ(find_config_table(first_guid), nullptr);
}

// One case of the rule. The supported mask matters only when table is true, since without it the
// firmware has no properties table at all.
struct properties_case {
  const char* name;
  bool table;
  uint32_t supported;
  uint8_t novamap_before;
  uint8_t novamap_after;
};

void PrintTo(const properties_case& c, std::ostream* out) { *out << c.name; }

class runtime_properties_rule : public ::testing::TestWithParam<properties_case> {
 protected:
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
  if (c.table) s.config_table_bytes(EFI_RT_PROPERTIES_TABLE_GUID, properties_table(c.supported));
  stub_machine m{s};
  novamap_flag = c.novamap_before;
  // The mask 0x3F7F lacks bit 0x0080, SetVirtualAddressMap, and turns a flag of 0 into 1; 0x01B0
  // has the bit and leaves 0 and 1 as they were. The rule may set the flag but not clear it.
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

class memreserve : public ::testing::Test {
 protected:
  void SetUp() override { boot_fixture::reset_stub_options(); }
};

TEST_F(memreserve, empty_record_is_installed_for_the_kernel) {
  stub_machine m;
  install_memreserve_entry();
  const void* record = m.config_table(memreserve_entry_table_guid);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(memcmp(record, std::vector<uint8_t>(16, 0).data(), 16), 0);
  const sim::allocation* block = m.memory().pool_block(record);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->type, EfiLoaderData);
  EXPECT_EQ(block->bytes, 16u);
  EXPECT_EQ(m.console_text(), u"");
}

TEST_F(memreserve, failed_allocation_is_reported_and_installs_nothing) {
  // The function is called alone, outside the boot sequence, so pool allocation 1 is the record's
  // own.
  stub_machine m{sim::scenario().fail(service::allocate_pool, 1, EFI_OUT_OF_RESOURCES)};
  install_memreserve_entry();
  EXPECT_EQ(boot_fixture::console_ascii(m),
            "EFI stub: ERROR: Failed to allocate memreserve entry!\n");
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

TEST_F(memreserve, failed_install_is_reported_and_frees_the_record) {
  stub_machine m{
      sim::scenario().fail(service::install_configuration_table, 1, EFI_OUT_OF_RESOURCES)};
  install_memreserve_entry();
  EXPECT_EQ(boot_fixture::console_ascii(m),
            "EFI stub: ERROR: Failed to install memreserve config table!\n");
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

}  // namespace
