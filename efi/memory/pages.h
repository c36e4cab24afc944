// Page allocation of the stub: EfiLoaderData in 4 KiB pages, addresses and
// sizes in 32 bits. Every allocation lies below 4 GiB.
#ifndef QUARN_EFI_PAGES_H
#define QUARN_EFI_PAGES_H

#include "efi_memory.h"
#include "efi_types.h"

// Whole pages for size bytes (no overflow near 4 GiB).
inline uint32_t pages_for(uint32_t size) {
  return (size >> EFI_PAGE_SHIFT) + ((size & (EFI_PAGE_SIZE - 1)) != 0 ? 1 : 0);
}

// The memory at a 32-bit address, and the address of a pointer into memory
// the stub allocated or the firmware handed it.
inline uint8_t* memory_at(uint32_t address) {
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}
inline uint32_t address_of(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Allocates whole pages for size bytes, all at or below highest (lowered to
// the last byte of a page when it is not one). *address is written only on
// success.
EFI_STATUS alloc_pages_below(uint32_t size, uint32_t* address, uint32_t highest);

// Frees the pages that an allocation of size bytes at address took; a size
// of 0 frees nothing.
void free_pages_sized(uint32_t size, uint32_t address);

// Allocates whole pages for size bytes at the first place, in the order of
// the firmware's memory map, that is conventional memory without the
// hot-pluggable attribute, at or above minimum, aligned to alignment (a power
// of two; at least 4096) and below 4 GiB. *address is written only on
// success; EFI_NOT_FOUND when no place could be allocated.
EFI_STATUS alloc_first_fit_pages(uint32_t size, uint32_t alignment, uint32_t* address,
                                 uint32_t minimum);

#endif
