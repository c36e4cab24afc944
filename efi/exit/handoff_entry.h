// The boot wrapper's second entry (boot/efi_entry.S), which the stub calls as
// its very last act, once boot services have ended.
#ifndef QUARN_EFI_HANDOFF_ENTRY_H
#define QUARN_EFI_HANDOFF_ENTRY_H

#include <stdint.h>

// Unpacks the kernel to kernel_address and enters it with r0 = 0,
// r1 = 0xFFFFFFFF and r2 = fdt_address. The caller keeps the kernel, the
// 16 KiB below it, the tree (fdt_size bytes) and the running image apart.
extern "C" [[noreturn]] void efi_handoff_entry(uint32_t kernel_address, uint32_t fdt_address,
                                               uint32_t fdt_size);

#endif
