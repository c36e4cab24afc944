// The memory-reservation record the kernel receives as a configuration table.
#ifndef QUARN_EFI_MEMRESERVE_ENTRY_H
#define QUARN_EFI_MEMRESERVE_ENTRY_H

#include <stdint.h>

// 16 bytes, little-endian, all zero when installed: the kernel gives the
// fields their meaning.
struct memreserve_entry {
  uint32_t u32_at_0;
  uint32_t u32_at_4;
  uint64_t u64_at_8;
};
static_assert(sizeof(memreserve_entry) == 16);

// Installs an empty record (EfiLoaderData pool) under
// memreserve_entry_table_guid; once installed it belongs to the kernel. A
// failure is reported and leaves no record.
void install_memreserve_entry();

#endif
