// The exit callback that publishes the final memory map to the kernel
// through the device tree, and prepares the runtime virtual map from it.
#ifndef QUARN_EFI_FDT_MEMORY_MAP_H
#define QUARN_EFI_FDT_MEMORY_MAP_H

#include "efi/exit/leave_boot_services.h"

// Records the map as context->final_map, builds the runtime virtual map from
// it (build_runtime_map into context->runtime_desc_list, context->
// runtime_count), and overwrites in place the values of the four memory-map
// properties of "/chosen" in context->new_fdt, all big-endian:
// "quarn,uefi-mmap-start" (8 bytes: the first descriptor's address),
// "quarn,uefi-mmap-size" (map_bytes), "quarn,uefi-mmap-desc-size"
// (entry_size) and "quarn,uefi-mmap-desc-ver" (entry_version), 4 bytes each.
// The tree's layout and size do not change. EFI_LOAD_ERROR when "/chosen"
// or a property of that length is missing (the properties before it stay
// written) or when the runtime list has no room; calls no boot service.
EFI_STATUS update_fdt_memory_map(memory_map_record* record, exit_context* context);

#endif
