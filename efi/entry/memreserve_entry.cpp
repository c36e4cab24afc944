/*
 * Publishes a zeroed memreserve_entry in the firmware's configuration tables, where the kernel can
 * find it by GUID.
 */
#include "efi/entry/memreserve_entry.h"

#include "efi/entry/system_table.h"
#include "efi/kernel_tables.h"
#include "efi/text/messages.h"

void install_memreserve_entry() {
  void* pool = nullptr;
  if (boot_services()->AllocatePool(EfiLoaderData, sizeof(memreserve_entry), &pool) !=
      EFI_SUCCESS) {
    log_message(LOG_ERROR "ERROR: Failed to allocate memreserve entry!\n");
    return;
  }
  auto* entry = static_cast<memreserve_entry*>(pool);
  // Pool memory arrives uncleared, so each field is set before the record is published.
  entry->u32_at_0 = 0;
  entry->u32_at_4 = 0;
  entry->u64_at_8 = 0;
  if (boot_services()->InstallConfigurationTable(&memreserve_entry_table_guid, entry) !=
      EFI_SUCCESS) {
    log_message(LOG_ERROR "ERROR: Failed to install memreserve config table!\n");
    boot_services()->FreePool(entry);  // nothing refers to it
  }
}
