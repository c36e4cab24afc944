// The fixed order of work between the stub's entry and the exit from boot
// services.
#ifndef QUARN_EFI_BOOT_SEQUENCE_H
#define QUARN_EFI_BOOT_SEQUENCE_H

#include "efi/kernel_tables.h"
#include "efi_loaded_image.h"
#include "efi_types.h"

// CPU check and CPU-state record, framebuffer description, TPM event log,
// initrd, random seed, the runtime-properties rule, the memory-reservation
// table, then build_fdt_and_exit. Only the CPU check and the last step stop
// the boot; the others go on without their record. Returns only on failure,
// after withdrawing the framebuffer description; the other tables stay.
EFI_STATUS boot_sequence(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL* image,
                         uint32_t image_addr, const char* cmdline);

// Installs an empty memory-reservation record (memreserve_entry, EfiLoaderData
// pool) under memreserve_entry_table_guid; once installed it belongs to the
// kernel. A failure is reported and leaves no record.
void install_memreserve_entry();

// The highest address for the initrd: image_addr rounded down to 4 MiB, plus
// 512 MiB, held at the top of the 32-bit space.
uint32_t initrd_hard_limit(uint32_t image_addr);

#endif
