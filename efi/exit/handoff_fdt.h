// The device tree handed to the kernel: built in a fresh buffer from a source
// tree, or from nothing, with the /chosen properties the kernel reads.
#ifndef QUARN_EFI_HANDOFF_FDT_H
#define QUARN_EFI_HANDOFF_FDT_H

#include "efi_types.h"

// The buffer of the tree handed to the kernel; no other size is tried.
inline constexpr uint32_t handoff_fdt_capacity = 0x200000;

// Allocates handoff_fdt_capacity bytes of EfiLoaderData pages and builds the
// kernel's tree there: a copy of source (its first source_size bytes hold it;
// 0 when the size is its own totalsize) or, without a source, an empty tree
// whose root has "#address-cells" and "#size-cells" of 2. Every
// memory-reservation entry is removed; "/chosen" (added when missing) gets
// "bootargs" = cmdline when cmdline is not empty, "quarn,uefi-system-table",
// and the four memory-map properties with all-ones placeholders of their
// final lengths, which update_fdt_memory_map overwrites in place. The tree
// is packed. On success *tree is its address; on failure the messages are
// written, nothing stays allocated and the result is EFI_LOAD_ERROR (or the
// status of the page allocation).
EFI_STATUS create_handoff_fdt(const void* source, uint32_t source_size, const char* cmdline,
                              uint32_t* tree);

#endif
