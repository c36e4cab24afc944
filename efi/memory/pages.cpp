/*
 * Allocates and frees EfiLoaderData pages at 32-bit addresses. The ceiling search is left to the
 * firmware, while the first-fit search walks a temporary snapshot of the memory map and claims a
 * fitting start by its exact address. That snapshot is pool memory and is freed before the search
 * returns.
 */
#include "efi/memory/pages.h"

#include "efi/entry/system_table.h"
#include "efi/memory/memory_map.h"

namespace {

constexpr uint32_t page_mask = EFI_PAGE_SIZE - 1;
constexpr uint64_t four_gib = uint64_t{1} << 32;

// Where an allocation of pages would start in the descriptor: at or above
// minimum, aligned, and ending within the descriptor and below 4 GiB. False
// when the descriptor cannot take it.
bool fit_in_descriptor(const EFI_MEMORY_DESCRIPTOR* descriptor, uint32_t pages, uint32_t alignment,
                       uint32_t minimum, uint64_t* start_out) {
  if (descriptor->Type != EfiConventionalMemory) return false;
  if ((descriptor->Attribute & EFI_MEMORY_HOT_PLUGGABLE) != 0) return false;
  if (descriptor->NumberOfPages < pages) return false;
  uint64_t start = descriptor->PhysicalStart > minimum ? descriptor->PhysicalStart : minimum;
  // Rounds up to the alignment, which must be a power of two: with 0x200000, 0x80001000 becomes
  // 0x80200000, and an aligned start stays as it is.
  start = ((start - 1) | (uint64_t{alignment} - 1)) + 1;
  const uint64_t end = start + (uint64_t{pages} << EFI_PAGE_SHIFT);
  const uint64_t region_end =
      descriptor->PhysicalStart + (descriptor->NumberOfPages << EFI_PAGE_SHIFT);
  if (end > region_end) return false;
  // The callers need 32-bit addresses: the search ends at 4 GiB.
  if (end > four_gib) return false;
  *start_out = start;
  return true;
}

}  // namespace

EFI_STATUS alloc_pages_below(uint32_t size, uint32_t* address, uint32_t highest) {
  // Lowers the limit to the last byte of a whole page: 0x10000FFE becomes 0x0FFFFFFF. For
  // 0xFFFFFFFF the sum wraps to 0 and the subtraction restores the same limit.
  const uint32_t limit = ((highest + 1) & ~page_mask) - 1;
  EFI_PHYSICAL_ADDRESS memory = limit;
  const EFI_STATUS status =
      boot_services()->AllocatePages(AllocateMaxAddress, EfiLoaderData, pages_for(size), &memory);
  if (status == EFI_SUCCESS) *address = static_cast<uint32_t>(memory);
  return status;
}

void free_pages_sized(uint32_t size, uint32_t address) {
  // place_kernel_image passes 0 when its block already starts at the reservation, for example at
  // 0x80003000.
  if (size == 0) return;
  boot_services()->FreePages(address, pages_for(size));
}

EFI_STATUS alloc_first_fit_pages(uint32_t size, uint32_t alignment, uint32_t* address,
                                 uint32_t minimum) {
  memory_map_record* map = nullptr;
  EFI_STATUS status = fetch_memory_map(&map, false);
  if (status != EFI_SUCCESS) return status;

  if (alignment < EFI_PAGE_SIZE) alignment = EFI_PAGE_SIZE;
  const uint32_t pages = pages_for(size);
  const uint32_t count = memory_map_descriptor_count(map);

  status = EFI_NOT_FOUND;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t start = 0;
    if (!fit_in_descriptor(memory_map_descriptor(map, i), pages, alignment, minimum, &start)) {
      continue;
    }
    EFI_PHYSICAL_ADDRESS memory = start;
    // The firmware may still refuse a start that fits the snapshot; the search then moves on to
    // the next descriptor.
    if (boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, pages, &memory) ==
        EFI_SUCCESS) {
      *address = static_cast<uint32_t>(start);
      status = EFI_SUCCESS;
      break;
    }
  }

  boot_services()->FreePool(map);
  return status;
}
