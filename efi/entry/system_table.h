// The firmware's system table, through which the stub reaches boot services,
// runtime services, the consoles and the configuration tables.
#ifndef QUARN_EFI_SYSTEM_TABLE_H
#define QUARN_EFI_SYSTEM_TABLE_H

#include "efi_tables.h"

// Stored by stub_entry before anything else runs; in initialised data.
extern EFI_SYSTEM_TABLE* system_table;

inline EFI_BOOT_SERVICES* boot_services() { return system_table->BootServices; }
inline EFI_RUNTIME_SERVICES* runtime_services() { return system_table->RuntimeServices; }

// The VendorTable of the first configuration-table entry whose VendorGuid
// equals guid (as 16 raw bytes), or null when none does.
void* find_config_table(EFI_GUID guid);

#endif
