#include "efi/memory/memory_map.h"

#include "efi/entry/system_table.h"

namespace {

constexpr uint32_t header_bytes = sizeof(memory_map_record);

// Room for the descriptors the probe reported and the spare ones. False when
// the record would not fit in the 32-bit address space (only a broken
// firmware reports such sizes; the block would wrap around and be overrun).
bool record_capacity(UINTN probed_bytes, UINTN descriptor_size, uint32_t* capacity) {
  const uint64_t bytes =
      uint64_t{probed_bytes} + uint64_t{memory_map_spare_entries} * uint64_t{descriptor_size};
  if (bytes > 0xFFFFFFFFu - header_bytes) return false;
  *capacity = static_cast<uint32_t>(bytes);
  return true;
}

}  // namespace

EFI_STATUS read_memory_map(memory_map_record* record) {
  // The record's words are 32 bits wide, UINTN is wider on the host.
  UINTN map_size = record->map_bytes;
  UINTN map_key = record->exit_key;
  UINTN descriptor_size = record->entry_size;
  uint32_t descriptor_version = record->entry_version;
  const EFI_STATUS status = boot_services()->GetMemoryMap(
      &map_size, memory_map_descriptors(record), &map_key, &descriptor_size, &descriptor_version);
  record->map_bytes = static_cast<uint32_t>(map_size);
  record->exit_key = static_cast<uint32_t>(map_key);
  record->entry_size = static_cast<uint32_t>(descriptor_size);
  record->entry_version = descriptor_version;
  return status;
}

EFI_STATUS fetch_memory_map(memory_map_record** record_out, bool publish) {
  EFI_BOOT_SERVICES* services = boot_services();
  const EFI_MEMORY_TYPE type = publish ? EfiACPIReclaimMemory : EfiLoaderData;

  UINTN map_size = 0;
  UINTN map_key = 0;
  UINTN descriptor_size = 0;
  uint32_t descriptor_version = 0;
  EFI_STATUS status =
      services->GetMemoryMap(&map_size, nullptr, &map_key, &descriptor_size, &descriptor_version);
  if (status != EFI_BUFFER_TOO_SMALL) return EFI_LOAD_ERROR;

  uint32_t capacity = 0;
  if (!record_capacity(map_size, descriptor_size, &capacity)) return EFI_OUT_OF_RESOURCES;
  void* block = nullptr;
  status = services->AllocatePool(type, header_bytes + capacity, &block);
  if (status != EFI_SUCCESS) return status;
  auto* record = static_cast<memory_map_record*>(block);

  if (publish) {
    status = services->InstallConfigurationTable(&memory_map_table_guid, record);
    if (status != EFI_SUCCESS) {
      services->FreePool(record);
      return status;
    }
  }

  record->map_bytes = capacity;
  record->capacity_bytes = capacity;
  status = read_memory_map(record);
  if (status == EFI_SUCCESS) {
    *record_out = record;
    return EFI_SUCCESS;
  }

  if (publish) services->InstallConfigurationTable(&memory_map_table_guid, nullptr);
  services->FreePool(record);
  return status;
}
