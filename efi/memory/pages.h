// Page allocation of the stub: EfiLoaderData in 4 KiB pages, addresses and
// sizes in 32 bits. Every allocation lies below 4 GiB.
#ifndef QUARN_EFI_PAGES_H
#define QUARN_EFI_PAGES_H

#include "efi_types.h"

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
