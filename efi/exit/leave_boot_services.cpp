#include "efi/exit/leave_boot_services.h"

#include "efi/cmdline/options.h"
#include "efi/entry/system_table.h"
#include "efi/exit/pci_dma.h"
#include "efi/kernel_tables.h"

namespace {

// The last boot service the stub calls. On EFI_SUCCESS boot services have
// ended: every caller returns the status at once, so nothing can reach a
// boot service (or the console) afterwards.
EFI_STATUS exit_boot_services(EFI_HANDLE image_handle, const memory_map_record* record) {
  return boot_services()->ExitBootServices(image_handle, record->exit_key);
}

// Gives up a published record while boot services still run.
void discard_record(memory_map_record* record, exit_context* context) {
  boot_services()->InstallConfigurationTable(&memory_map_table_guid, nullptr);
  boot_services()->FreePool(record);
  context->final_map = nullptr;
}

// The map changed since it was read: read it again, into the same record,
// which stays installed, and let the callback work on the new map.
EFI_STATUS retry_exit(EFI_HANDLE image_handle, memory_map_record* record, exit_context* context,
                      exit_callback callback) {
  record->map_bytes = record->capacity_bytes;
  EFI_STATUS status = read_memory_map(record);
  if (status != EFI_SUCCESS) return status;
  status = callback(record, context);
  if (status != EFI_SUCCESS) return status;
  return exit_boot_services(image_handle, record);
}

}  // namespace

EFI_STATUS leave_boot_services(EFI_HANDLE image_handle, exit_context* context,
                               exit_callback callback) {
  // Disconnecting drivers and the pool it uses change the memory map, so
  // this comes before the final map is read.
  if (pci_dma_disable_flag) disable_pci_dma();

  memory_map_record* record = nullptr;
  EFI_STATUS status = fetch_memory_map(&record, true);
  if (status != EFI_SUCCESS) return status;

  status = callback(record, context);
  if (status != EFI_SUCCESS) {
    discard_record(record, context);
    return status;
  }

  status = exit_boot_services(image_handle, record);
  if (status != EFI_INVALID_PARAMETER) return status;
  return retry_exit(image_handle, record, context, callback);
}
