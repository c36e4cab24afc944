// UEFI memory-attribute protocol: access attributes of memory ranges.
#ifndef QUARN_UEFI_MEMORY_ATTRIBUTE_H
#define QUARN_UEFI_MEMORY_ATTRIBUTE_H

#include "efi_types.h"

// Reads and changes the access attributes of a physical range given by base address and length in
// bytes. Set adds the given bits and Clear removes them, each leaving the other bits alone, so
// swapping one restriction for another takes both calls.
struct EFI_MEMORY_ATTRIBUTE_PROTOCOL {
  EFI_STATUS(EFIAPI* GetMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL* This,
                                          EFI_PHYSICAL_ADDRESS BaseAddress, uint64_t Length,
                                          uint64_t* Attributes);
  EFI_STATUS(EFIAPI* SetMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL* This,
                                          EFI_PHYSICAL_ADDRESS BaseAddress, uint64_t Length,
                                          uint64_t Attributes);
  EFI_STATUS(EFIAPI* ClearMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL* This,
                                            EFI_PHYSICAL_ADDRESS BaseAddress, uint64_t Length,
                                            uint64_t Attributes);
};

#endif
