#include "efi/exit/runtime_map.h"

#include <string.h>

#include "efi/cmdline/options.h"
#include "efi/entry/system_table.h"
#include "efi_guids.h"
#include "efi_tables.h"

namespace {

constexpr uint64_t small_alignment = 0x10000;   // 64 KiB
constexpr uint64_t large_alignment = 0x200000;  // 2 MiB

EFI_MEMORY_DESCRIPTOR* descriptor_at(EFI_MEMORY_DESCRIPTOR* first, uint32_t offset) {
  return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(reinterpret_cast<uint8_t*>(first) + offset);
}

uint64_t round_up(uint64_t address, uint64_t alignment) {
  return ((address - 1) | (alignment - 1)) + 1;
}

// Gives the region its virtual address at or above *next and moves *next
// past it. The region is placed from its start rounded down to 64 KiB, so
// that virtual and physical address agree below that boundary; a 2 MiB
// aligned region of at least 2 MiB goes to a 2 MiB boundary.
void assign_virtual_start(EFI_MEMORY_DESCRIPTOR* descriptor, uint64_t* next) {
  const uint64_t physical = descriptor->PhysicalStart;
  const uint64_t base = physical & ~(small_alignment - 1);
  const uint64_t size = descriptor->NumberOfPages * EFI_PAGE_SIZE + (physical - base);
  const bool large = physical % large_alignment == 0 && size >= large_alignment;
  *next = round_up(*next, large ? large_alignment : small_alignment);
  descriptor->VirtualStart = *next + (physical - base);
  *next += size;
}

}  // namespace

void apply_runtime_properties_rule() {
  const auto* table =
      static_cast<const EFI_RT_PROPERTIES_TABLE*>(find_config_table(EFI_RT_PROPERTIES_TABLE_GUID));
  const uint32_t supported = table != nullptr
                                 ? table->RuntimeServicesSupported & EFI_RT_SUPPORTED_ALL
                                 : EFI_RT_SUPPORTED_ALL;
  if ((supported & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP) == 0) novamap_flag = 1;
}

EFI_STATUS alloc_runtime_map(EFI_MEMORY_DESCRIPTOR** list, uint32_t* descriptor_size,
                             uint32_t* descriptor_version, uint32_t* list_bytes) {
  UINTN map_size = 0;
  UINTN map_key = 0;
  UINTN size = 0;
  EFI_STATUS status =
      boot_services()->GetMemoryMap(&map_size, nullptr, &map_key, &size, descriptor_version);
  *descriptor_size = static_cast<uint32_t>(size);
  if (status != EFI_BUFFER_TOO_SMALL) return EFI_LOAD_ERROR;

  void* buffer = nullptr;
  status = boot_services()->AllocatePool(EfiLoaderData, map_size, &buffer);
  if (status != EFI_SUCCESS) return status;
  *list = static_cast<EFI_MEMORY_DESCRIPTOR*>(buffer);
  *list_bytes = static_cast<uint32_t>(map_size);
  return EFI_SUCCESS;
}

bool build_runtime_map(EFI_MEMORY_DESCRIPTOR* descriptors, uint32_t map_bytes,
                       uint32_t descriptor_size, EFI_MEMORY_DESCRIPTOR* list, uint32_t list_bytes,
                       uint32_t* count) {
  *count = 0;
  // A descriptor size that cannot hold a descriptor comes only from broken
  // firmware; reading such a map would run past its entries.
  if (descriptor_size < sizeof(EFI_MEMORY_DESCRIPTOR)) return true;

  uint64_t next = runtime_virtual_base;
  uint32_t list_offset = 0;
  for (uint32_t offset = 0; map_bytes - offset >= descriptor_size; offset += descriptor_size) {
    EFI_MEMORY_DESCRIPTOR* descriptor = descriptor_at(descriptors, offset);
    if ((descriptor->Attribute & EFI_MEMORY_RUNTIME) == 0) continue;
    descriptor->VirtualStart = descriptor->PhysicalStart;
    if (novamap_flag) continue;

    if (list_bytes - list_offset < descriptor_size) return false;
    assign_virtual_start(descriptor, &next);
    memcpy(descriptor_at(list, list_offset), descriptor, descriptor_size);
    list_offset += descriptor_size;
    ++*count;
  }
  return true;
}
