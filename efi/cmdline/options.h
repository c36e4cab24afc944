// The stub's options from the command line, and their state.
#ifndef QUARN_EFI_OPTIONS_H
#define QUARN_EFI_OPTIONS_H

#include <stdint.h>

#include "efi_types.h"

// Messages of a level at or above this are dropped: 7 at start, 4 after
// "quiet", 10 after the "efi" word "debug".
extern int32_t message_threshold;
// "noinitrd": no initrd is loaded.
extern uint8_t noinitrd_flag;
// The "efi" word "novamap" (or firmware without SetVirtualAddressMap): no
// runtime virtual map.
extern uint8_t novamap_flag;
// The "efi" word "disable_early_pci_dma" (undone by
// "no_disable_early_pci_dma"): PCI bus mastering is stopped before exit.
extern uint8_t pci_dma_disable_flag;
// Accepted for compatibility, read by nothing: "nokaslr" and the "efi" word
// "nochunk".
extern uint8_t nokaslr_flag;
extern uint8_t nochunk_flag;
// Cleared by every "efi" with a value; read only by efi_option_flag_off.
extern uint8_t efi_option_flag;

// Reads the command line (UTF-8, or null) up to a bare "--" and sets the
// option state; the line itself is not changed (a pool copy of its first
// 1023 bytes is parsed). EFI_SUCCESS, or the status of a failed AllocatePool,
// in which case no option is applied.
EFI_STATUS parse_stub_options(const char* cmdline);

// 1 when efi_option_flag is 0, else 0.
int efi_option_flag_off();

#endif
