// The last steps of the UEFI path: the kernel's device tree, the exit from
// boot services, the runtime virtual map and the jump into the boot wrapper.
#ifndef QUARN_EFI_FDT_AND_EXIT_H
#define QUARN_EFI_FDT_AND_EXIT_H

#include "efi_loaded_image.h"
#include "efi_types.h"

// Builds the tree handed to the kernel (create_handoff_fdt, from the source
// choose_fdt_source picks), leaves boot services with the tree's memory-map
// properties filled in from the final map, sets the runtime virtual map
// unless novamap_flag is set, records the CPU state and enters the kernel at
// image_addr through efi_handoff_entry. Returns only on failure, after its
// messages and with its own buffers freed: the status of a failed
// alloc_runtime_map, otherwise EFI_LOAD_ERROR.
EFI_STATUS build_fdt_and_exit(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL* image,
                              uint32_t image_addr, const char* cmdline);

#endif
