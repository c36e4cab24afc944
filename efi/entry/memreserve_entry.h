// The memory-reservation record the kernel receives as a configuration table
// (memreserve_entry, efi/kernel_tables.h).
#ifndef QUARN_EFI_MEMRESERVE_ENTRY_H
#define QUARN_EFI_MEMRESERVE_ENTRY_H

// Installs an empty record (EfiLoaderData pool) under
// memreserve_entry_table_guid; once installed it belongs to the kernel. A
// failure is reported and leaves no record.
void install_memreserve_entry();

#endif
