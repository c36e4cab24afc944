// Lookup in the firmware's configuration tables.
#ifndef QUARN_EFI_CONFIG_TABLES_H
#define QUARN_EFI_CONFIG_TABLES_H

#include "efi_types.h"

// The VendorTable of the first configuration-table entry whose VendorGuid
// equals guid (as 16 raw bytes), or null when none does.
void* find_config_table(EFI_GUID guid);

#endif
