// UEFI memory types, page allocation types and the memory map descriptor.
#ifndef QUARN_UEFI_MEMORY_H
#define QUARN_UEFI_MEMORY_H

#include "efi_types.h"

// Gives the numbers and the record layout by which memory is requested from firmware and described
// by it. The types and allocation kinds are arguments of AllocatePages and AllocatePool, and
// GetMemoryMap fills an array of descriptors that carry a type, a page count and attribute bits.
// Page counts are in units of EFI_PAGE_SIZE.
inline constexpr uint32_t EFI_PAGE_SIZE = 4096;
// Must stay the base-2 logarithm of EFI_PAGE_SIZE: 1 << 12 is 4096, and 0x5000 >> 12 is 5 pages.
inline constexpr uint32_t EFI_PAGE_SHIFT = 12;

enum EFI_MEMORY_TYPE : uint32_t {
  EfiReservedMemoryType = 0,
  EfiLoaderCode = 1,
  EfiLoaderData = 2,
  EfiBootServicesCode = 3,
  EfiBootServicesData = 4,
  EfiRuntimeServicesCode = 5,
  EfiRuntimeServicesData = 6,
  EfiConventionalMemory = 7,
  EfiUnusableMemory = 8,
  EfiACPIReclaimMemory = 9,
  EfiACPIMemoryNVS = 10,
  EfiMemoryMappedIO = 11,
  EfiMemoryMappedIOPortSpace = 12,
  EfiPalCode = 13,
  EfiPersistentMemory = 14,
  EfiUnacceptedMemoryType = 15,
  EfiMaxMemoryType = 16,
};

// Decides how AllocatePages reads the address passed in through Memory: ignored, taken as the
// highest acceptable address, or required exactly.
enum EFI_ALLOCATE_TYPE : uint32_t {
  AllocateAnyPages = 0,
  AllocateMaxAddress = 1,
  AllocateAddress = 2,
  MaxAllocateType = 3,
};

// Attribute bits of a memory descriptor.
inline constexpr uint64_t EFI_MEMORY_UC = 0x1;
inline constexpr uint64_t EFI_MEMORY_WC = 0x2;
inline constexpr uint64_t EFI_MEMORY_WT = 0x4;
inline constexpr uint64_t EFI_MEMORY_WB = 0x8;
inline constexpr uint64_t EFI_MEMORY_UCE = 0x10;
inline constexpr uint64_t EFI_MEMORY_WP = 0x1000;
inline constexpr uint64_t EFI_MEMORY_RP = 0x2000;
inline constexpr uint64_t EFI_MEMORY_XP = 0x4000;
inline constexpr uint64_t EFI_MEMORY_NV = 0x8000;
inline constexpr uint64_t EFI_MEMORY_MORE_RELIABLE = 0x10000;
inline constexpr uint64_t EFI_MEMORY_RO = 0x20000;
inline constexpr uint64_t EFI_MEMORY_SP = 0x40000;
inline constexpr uint64_t EFI_MEMORY_CPU_CRYPTO = 0x80000;
inline constexpr uint64_t EFI_MEMORY_HOT_PLUGGABLE = 0x100000;  // bit 20
inline constexpr uint64_t EFI_MEMORY_RUNTIME = 0x8000000000000000;

inline constexpr uint32_t EFI_MEMORY_DESCRIPTOR_VERSION = 1;

// One entry of the memory map. Firmware may space entries further apart than
// sizeof(EFI_MEMORY_DESCRIPTOR): the DescriptorSize of GetMemoryMap counts.
struct EFI_MEMORY_DESCRIPTOR {
  // A plain integer, since firmware may report values outside the enumerators. Four bytes of
  // padding follow it, because PhysicalStart needs 8-byte alignment.
  uint32_t Type;  // EFI_MEMORY_TYPE
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  uint64_t NumberOfPages;
  uint64_t Attribute;
};
// 4 bytes of type, 4 of padding and four 8-byte fields make 40. With a DescriptorSize of 48, entry
// 2 starts at byte 96, not 80.
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart) == 16);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32);

#endif
