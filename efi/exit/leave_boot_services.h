// The stub's last dealings with the boot services: the final memory map,
// published as a configuration table and handed to an exit callback, then
// ExitBootServices, retried once when the map changed under it.
#ifndef QUARN_EFI_LEAVE_BOOT_SERVICES_H
#define QUARN_EFI_LEAVE_BOOT_SERVICES_H

#include "efi/memory/memory_map.h"
#include "efi_memory.h"
#include "efi_types.h"

// What the caller of leave_boot_services shares with its exit callback. The
// caller starts from a zeroed record.
struct exit_context {
  // The final memory map; written by the callback at each call.
  memory_map_record* final_map;
  // The runtime descriptors for SetVirtualAddressMap (alloc_runtime_map);
  // null with novamap_flag.
  EFI_MEMORY_DESCRIPTOR* runtime_desc_list;
  // Descriptors in runtime_desc_list; written by the callback at each call.
  uint32_t runtime_count;
  // The device tree handed to the kernel, its memory-map properties in place.
  void* new_fdt;
  // Room in runtime_desc_list in bytes (alloc_runtime_map); the list is
  // never written past it.
  uint32_t runtime_list_bytes;
};

// Runs between the final GetMemoryMap and ExitBootServices: it may call no
// boot service (the map key must stay valid) and prints nothing.
using exit_callback = EFI_STATUS (*)(memory_map_record* record, exit_context* context);

// With pci_dma_disable_flag, stops PCI DMA first. Then reads the final map
// into a published record (EfiACPIReclaimMemory pool under
// memory_map_table_guid), lets the callback work on it and calls
// ExitBootServices; when the map key no longer matches, reads the map again
// into the same record, runs the callback again and calls ExitBootServices a
// second and last time. On EFI_SUCCESS boot services have ended and the
// caller may use runtime services only. A callback failure before the first
// ExitBootServices withdraws and frees the record (final_map is then null);
// once ExitBootServices has been called, every failure leaves the record
// allocated and installed.
EFI_STATUS leave_boot_services(EFI_HANDLE image_handle, exit_context* context,
                               exit_callback callback);

#endif
