// Snapshots of the firmware memory map.
#ifndef QUARN_EFI_MEMORY_MAP_H
#define QUARN_EFI_MEMORY_MAP_H

#include "efi/kernel_tables.h"
#include "efi_memory.h"
#include "efi_types.h"

// Room for this many descriptors more than the size probe reported.
inline constexpr uint32_t memory_map_spare_entries = 32;

inline EFI_MEMORY_DESCRIPTOR* memory_map_descriptors(memory_map_record* record) {
  return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(record + 1);
}

inline EFI_MEMORY_DESCRIPTOR* memory_map_descriptor(memory_map_record* record, uint32_t index) {
  return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(reinterpret_cast<uint8_t*>(record + 1) +
                                                  index * record->entry_size);
}

// Number of descriptors in the record; none when the firmware's descriptor
// size could not hold a descriptor (reading them would run past the map).
inline uint32_t memory_map_descriptor_count(const memory_map_record* record) {
  if (record->entry_size < sizeof(EFI_MEMORY_DESCRIPTOR)) return 0;
  return record->map_bytes / record->entry_size;
}

// Takes a snapshot of the memory map into a new record; the caller owns it
// and frees it with FreePool. With publish set, the record is EfiACPIReclaim
// pool and installed under memory_map_table_guid before the map is read into
// it; otherwise it is EfiLoaderData pool. On failure nothing stays allocated
// or installed and *record is left untouched.
EFI_STATUS fetch_memory_map(memory_map_record** record, bool publish);

// GetMemoryMap into the record: map_bytes of room at the descriptors, the
// results into map_bytes, exit_key, entry_size and entry_version.
EFI_STATUS read_memory_map(memory_map_record* record);

#endif
