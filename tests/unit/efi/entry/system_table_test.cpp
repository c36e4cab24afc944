// Lookup in the firmware's configuration tables.
#include "efi/entry/system_table.h"

#include <gtest/gtest.h>

namespace {

constexpr EFI_GUID first_guid = {0x11111111, 0x2222, 0x3333, {4, 5, 6, 7, 8, 9, 10, 11}};
constexpr EFI_GUID second_guid = {0x11111111, 0x2222, 0x3333, {4, 5, 6, 7, 8, 9, 10, 12}};

// A system table of the test's own, so that an array may hold one GUID twice.
class own_tables : public ::testing::Test {
 protected:
  void use(EFI_CONFIGURATION_TABLE* array, UINTN count) {
    table_.NumberOfTableEntries = count;
    table_.ConfigurationTable = array;
    system_table = &table_;
  }
  void TearDown() override { system_table = nullptr; }

  EFI_SYSTEM_TABLE table_{};
};

TEST_F(own_tables, first_entry_with_the_guid_wins) {
  int a = 0, b = 0, c = 0;
  EFI_CONFIGURATION_TABLE array[] = {{second_guid, &a}, {first_guid, &b}, {first_guid, &c}};
  use(array, 3);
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
  EFI_CONFIGURATION_TABLE array[] = {{second_guid, &a}, {first_guid, &a}};
  use(array, 1);
  EXPECT_EQ(find_config_table(first_guid), nullptr);
  use(nullptr, 0);  // an empty list need not have an array
  EXPECT_EQ(find_config_table(first_guid), nullptr);
}

}  // namespace
