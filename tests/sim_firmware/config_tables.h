// The configuration tables of the system table, with InstallConfigurationTable
// semantics: add, replace, remove with a null table. The array lives in
// firmware memory below 4 GiB and keeps the order of installation.
#ifndef QUARN_SIM_CONFIG_TABLES_H
#define QUARN_SIM_CONFIG_TABLES_H

#include <vector>

#include "efi_tables.h"
#include "tests/sim_firmware/memory.h"

namespace sim {

struct config_entry {
  EFI_GUID guid;
  void* table;
  owner by;  // who installed the table now in place
};

class config_tables {
 public:
  // The system table's ConfigurationTable points at an array of capacity
  // entries that this object keeps up to date.
  config_tables(EFI_SYSTEM_TABLE* system_table, EFI_CONFIGURATION_TABLE* array, size_t capacity);

  EFI_STATUS install(const EFI_GUID* guid, void* table, owner by);

  const std::vector<config_entry>& entries() const { return entries_; }
  void* find(const EFI_GUID& guid) const;
  // GUIDs of firmware tables that have been removed.
  std::vector<EFI_GUID> removed_firmware_tables() const;

 private:
  void publish();

  EFI_SYSTEM_TABLE* system_table_;
  EFI_CONFIGURATION_TABLE* array_;
  size_t capacity_;
  std::vector<config_entry> entries_;
  std::vector<EFI_GUID> firmware_guids_;
};

}  // namespace sim

#endif
