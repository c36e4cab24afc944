// Seed material for the kernel's random-number generator, gathered from the
// firmware's RNG, the variable "RandomSeed" and a seed table an earlier
// loader installed.
#ifndef QUARN_EFI_RANDOM_SEED_H
#define QUARN_EFI_RANDOM_SEED_H

#include <stdint.h>

#include "efi/kernel_tables.h"
#include "efi_types.h"

// Bytes asked of the firmware's RNG.
inline constexpr uint32_t random_seed_rng_bytes = 32;
// An earlier table's seed is merged only when its size is 1 to this.
inline constexpr uint32_t random_seed_merge_limit = 512;

// Gathers the seed and installs the record, replacing an earlier table whose
// seed it took over. EFI_SUCCESS when the record was installed, otherwise the
// status of the step that ended the work. Seed material it discards is
// zeroed before its memory is freed or reused; the variable is deleted once
// it has been read, and its bytes are used only when the deletion succeeded.
EFI_STATUS install_random_seed();

// Fills buffer with size bytes of the firmware RNG's default algorithm.
EFI_STATUS rng_fill(uint32_t size, uint8_t* buffer);

#endif
