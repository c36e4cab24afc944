/*
 * Keeps the list of installed tables in entries_ and copies it to the array the system table
 * points at. The constructor and each successful install end in publish(), so the two agree
 * whenever control returns to the caller; a refused install changes neither.
 */
#include "tests/sim_firmware/config_tables.h"

#include <algorithm>

namespace sim {

config_tables::config_tables(EFI_SYSTEM_TABLE* system_table, EFI_CONFIGURATION_TABLE* array,
                             size_t capacity)
    : system_table_(system_table), array_(array), capacity_(capacity) {
  publish();
}

EFI_STATUS config_tables::install(const EFI_GUID* guid, void* table, owner by) {
  if (guid == nullptr) return EFI_INVALID_PARAMETER;
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [guid](const config_entry& e) { return guid_equal(e.guid, *guid); });
  if (table == nullptr) {
    if (it == entries_.end()) return EFI_NOT_FOUND;
    entries_.erase(it);
  } else if (it != entries_.end()) {
    it->table = table;
    it->by = by;
  } else {
    // Capacity matters just for a new GUID; replacing a table works even when the array is full.
    if (entries_.size() == capacity_) return EFI_OUT_OF_RESOURCES;
    entries_.push_back({*guid, table, by});
    if (by == owner::firmware) firmware_guids_.push_back(*guid);
  }
  publish();
  return EFI_SUCCESS;
}

void* config_tables::find(const EFI_GUID& guid) const {
  for (const config_entry& e : entries_) {
    if (guid_equal(e.guid, guid)) return e.table;
  }
  return nullptr;
}

std::vector<EFI_GUID> config_tables::removed_firmware_tables() const {
  std::vector<EFI_GUID> removed;
  for (const EFI_GUID& guid : firmware_guids_) {
    if (find(guid) == nullptr) removed.push_back(guid);
  }
  return removed;
}

// Slots past the count keep old contents: after removing the second of three entries, slot 1 holds
// the third and slot 2 still does too, so readers must stop at NumberOfTableEntries.
void config_tables::publish() {
  for (size_t i = 0; i < entries_.size(); ++i) {
    array_[i].VendorGuid = entries_[i].guid;
    array_[i].VendorTable = entries_[i].table;
  }
  system_table_->NumberOfTableEntries = entries_.size();
  system_table_->ConfigurationTable = array_;
}

}  // namespace sim
