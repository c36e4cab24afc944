/*
 * Holds the shared system table pointer and searches the configuration tables through it, so
 * stub_entry must have stored it first.
 */
#include "efi/entry/system_table.h"

EFI_SYSTEM_TABLE* system_table = nullptr;

void* find_config_table(EFI_GUID guid) {
  const UINTN count = system_table->NumberOfTableEntries;
  const EFI_CONFIGURATION_TABLE* tables = system_table->ConfigurationTable;
  for (UINTN i = 0; i < count; ++i) {
    if (guid_equal(tables[i].VendorGuid, guid)) return tables[i].VendorTable;
  }
  return nullptr;
}
