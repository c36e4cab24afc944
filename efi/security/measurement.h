// Measurements of boot input into the TPM, or into a confidential-computing
// measurement register: the data is hashed and PCR 9 extended with an
// EV_EVENT_TAG event whose tagged event names what was measured.
#ifndef QUARN_EFI_MEASUREMENT_H
#define QUARN_EFI_MEASUREMENT_H

#include <stdint.h>

#include "efi_types.h"

// One fixed event description. The text lies inside the record, so the
// table holds no pointers.
struct tagged_event_template {
  uint32_t pcr_index;
  uint32_t tagged_event_id;
  uint32_t description_length;  // counting the NUL
  char description[52];         // NUL-terminated, zero-filled
};

// Rows of tagged_event_table.
inline constexpr uint32_t tagged_event_initrd = 0;        // "Quarn initrd"
inline constexpr uint32_t tagged_event_load_options = 1;  // "LOADED_IMAGE::LoadOptions"
inline constexpr uint32_t tagged_event_count = 2;

extern const tagged_event_template tagged_event_table[tagged_event_count];

// Hashes size bytes at address into the PCR of row event of
// tagged_event_table, through EFI_TCG2_PROTOCOL or, without it, through
// EFI_CC_MEASUREMENT_PROTOCOL. EFI_SUCCESS; EFI_UNSUPPORTED, without a
// message, when neither protocol exists (and EFI_INVALID_PARAMETER for a row
// that does not exist); otherwise the failing call's status, after a
// warning. Nothing is left allocated.
EFI_STATUS measure_tagged_data(uint32_t address, uint32_t size, uint32_t event);

#endif
