/*
 * Carries the boot from running firmware to the kernel. The runtime map buffer and the device tree
 * are allocated first, because nothing can be allocated once boot services end.
 * leave_boot_services then gets update_fdt_memory_map as a callback, and exit_context carries the
 * buffers to it and brings back the final map and the runtime region count. After that exit only
 * enter_kernel runs, and it does not return; each earlier failure releases what was allocated so
 * far.
 */
#include "efi/exit/fdt_and_exit.h"

#include <libfdt.h>

#include "efi/cmdline/options.h"
#include "efi/entry/system_table.h"
#include "efi/exit/fdt_memory_map.h"
#include "efi/exit/fdt_source.h"
#include "efi/exit/handoff_entry.h"
#include "efi/exit/handoff_fdt.h"
#include "efi/exit/leave_boot_services.h"
#include "efi/exit/runtime_map.h"
#include "efi/memory/pages.h"
#include "efi/security/cpu_state.h"
#include "efi/text/messages.h"

namespace {

// The descriptor size and version of the runtime map's size probe, which
// SetVirtualAddressMap receives with the list.
struct runtime_map_format {
  // The firmware's own stride between descriptors, which may exceed sizeof(EFI_MEMORY_DESCRIPTOR).
  uint32_t descriptor_size;
  uint32_t descriptor_version;
};

// The firmware refused the virtual map: every runtime region of the
// published map gets a VirtualStart of all ones, which tells the kernel that
// none of them is mapped.
void mark_runtime_regions_unmapped(memory_map_record* map) {
  const uint32_t count = memory_map_descriptor_count(map);
  for (uint32_t i = 0; i < count; ++i) {
    EFI_MEMORY_DESCRIPTOR* d = memory_map_descriptor(map, i);
    if ((d->Attribute & EFI_MEMORY_RUNTIME) != 0) d->VirtualStart = ~uint64_t{0};
  }
}

void set_runtime_virtual_map(const exit_context& context, const runtime_map_format& format) {
  // The first argument is the list's size in bytes: 5 regions of 48 bytes give 240.
  const EFI_STATUS status = runtime_services()->SetVirtualAddressMap(
      context.runtime_count * format.descriptor_size, format.descriptor_size,
      format.descriptor_version, context.runtime_desc_list);
  // A refusal does not stop the boot. The tree holds the address of this map, not a copy, so the
  // kernel sees the changed descriptors.
  if (status != EFI_SUCCESS) mark_runtime_regions_unmapped(context.final_map);
}

// Boot services have ended: only the runtime map and processor work remain.
[[noreturn]] void enter_kernel(uint32_t image_addr, uint32_t tree, const exit_context& context,
                               const runtime_map_format& format) {
  // With novamap_flag set no list was allocated and runtime_desc_list is still null, so the call
  // must be skipped.
  if (!novamap_flag) set_runtime_virtual_map(context, format);
  record_cpu_state_at_exit();
  const uint32_t tree_size = fdt_totalsize(memory_at(tree));
  efi_handoff_entry(image_addr, tree, tree_size);
}

}  // namespace

EFI_STATUS build_fdt_and_exit(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL* image,
                              uint32_t image_addr, const char* cmdline) {
  exit_context context = {};
  runtime_map_format format = {0, 0};
  if (!novamap_flag) {
    const EFI_STATUS status =
        alloc_runtime_map(&context.runtime_desc_list, &format.descriptor_size,
                          &format.descriptor_version, &context.runtime_list_bytes);
    // Nothing else is allocated yet, so this path returns without the cleanup at the end.
    if (status != EFI_SUCCESS) {
      log_message(LOG_ERROR "ERROR: Unable to retrieve UEFI memory map.\n");
      log_message(LOG_ERROR "ERROR: Failed to update FDT and exit boot services\n");
      return status;
    }
  }

  // Starts as not loaded, because choose_fdt_source leaves it unwritten on failure and
  // release_fdt_source still runs.
  fdt_source source = {nullptr, 0, false};
  if (choose_fdt_source(image, cmdline, &source) == EFI_SUCCESS) {
    log_message(LOG_INFO "Exiting boot services...\n");
    uint32_t tree = 0;
    if (create_handoff_fdt(source.tree, source.size, cmdline, &tree) == EFI_SUCCESS) {
      // Set before the exit, since the callback looks up "/chosen" through it.
      context.new_fdt = memory_at(tree);
      if (leave_boot_services(image_handle, &context, update_fdt_memory_map) == EFI_SUCCESS) {
        enter_kernel(image_addr, tree, context, format);
      }
      log_message(LOG_ERROR "ERROR: Exit boot services failed.\n");
      // Frees the capacity that was allocated, not the smaller totalsize left by packing.
      free_pages_sized(handoff_fdt_capacity, tree);
    }
  }

  release_fdt_source(source);
  if (!novamap_flag) boot_services()->FreePool(context.runtime_desc_list);
  log_message(LOG_ERROR "ERROR: Failed to update FDT and exit boot services\n");
  return EFI_LOAD_ERROR;
}
