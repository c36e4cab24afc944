// The runtime virtual map: whether the stub sets one, the virtual addresses
// at which the kernel maps the firmware's runtime regions, and the list of
// them that SetVirtualAddressMap receives.
#ifndef QUARN_EFI_RUNTIME_MAP_H
#define QUARN_EFI_RUNTIME_MAP_H

#include "efi_memory.h"
#include "efi_types.h"

// Sets novamap_flag when the firmware's runtime-properties table says that
// SetVirtualAddressMap is not supported. Without the table every runtime
// service counts as supported. Never clears the flag.
void apply_runtime_properties_rule();

// The first virtual address given to a runtime region (512 MiB).
inline constexpr uint64_t runtime_virtual_base = 0x20000000;

// Allocates the list for the runtime descriptors: EfiLoaderData pool of the
// size a GetMemoryMap size probe reports, room for as many descriptors as
// the whole map holds now. The probe's DescriptorSize and DescriptorVersion
// (for SetVirtualAddressMap) go to the outputs, the list's size in bytes to
// *list_bytes. EFI_LOAD_ERROR when the probe does not answer
// EFI_BUFFER_TOO_SMALL (nothing is allocated), else the AllocatePool status;
// *list and *list_bytes are written only on success.
EFI_STATUS alloc_runtime_map(EFI_MEMORY_DESCRIPTOR** list, uint32_t* descriptor_size,
                             uint32_t* descriptor_version, uint32_t* list_bytes);

// Gives every runtime descriptor (EFI_MEMORY_RUNTIME) of the map, in the
// map's order, its VirtualStart in place. Without novamap_flag that is an
// address from runtime_virtual_base upward (regions apart, each keeping the
// low 16 bits of its physical address, the low 21 bits when it is 2 MiB
// aligned and at least 2 MiB long) and the descriptor is copied to the list,
// descriptor_size bytes apart; *count is the number copied. With novamap_flag
// VirtualStart is PhysicalStart and nothing is copied. Other descriptors are
// not touched. False, with the list full, when list_bytes has no room for
// every runtime descriptor.
bool build_runtime_map(EFI_MEMORY_DESCRIPTOR* descriptors, uint32_t map_bytes,
                       uint32_t descriptor_size, EFI_MEMORY_DESCRIPTOR* list, uint32_t list_bytes,
                       uint32_t* count);

#endif
