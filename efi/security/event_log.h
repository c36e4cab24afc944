// The copy of the firmware's TPM (or confidential-computing) event log that
// the kernel receives, since it cannot ask the firmware once boot services
// are gone.
#ifndef QUARN_EFI_EVENT_LOG_H
#define QUARN_EFI_EVENT_LOG_H

#include <stdint.h>

#include "efi/kernel_tables.h"
#include "efi_types.h"

// Takes the log from EFI_TCG2_PROTOCOL (crypto-agile, else SHA-1 format) or,
// without that protocol, from EFI_CC_MEASUREMENT_PROTOCOL, and installs the
// copy. Fails soft: without a log there is no table.
void collect_event_log();

// Sizes, copies and installs the log whose first event is at start and whose
// last event starts at last (0: an empty log). final_table is the
// final-events table of a crypto-agile log, or null. Addresses are used by
// their low 32 bits. The copy ends with the last event whose size can be
// determined; a log whose last entry precedes its start is not copied.
void install_event_log_table(uint32_t version, EFI_PHYSICAL_ADDRESS start,
                             EFI_PHYSICAL_ADDRESS last, const void* final_table);

#endif
