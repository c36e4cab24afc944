/*
 * Gathers what the kernel needs to know about the machine while boot services still run, then
 * passes control to build_fdt_and_exit. The steps share no local state except the framebuffer
 * record, which is kept so that it can be withdrawn if the last step comes back. The kernel's
 * address must be settled beforehand, because the initrd's limit is derived from it.
 */
#include "efi/entry/boot_sequence.h"

#include "efi/cmdline/initrd.h"
#include "efi/entry/system_table.h"
#include "efi/exit/fdt_and_exit.h"
#include "efi/exit/runtime_map.h"
#include "efi/graphics/framebuffer.h"
#include "efi/kernel_tables.h"
#include "efi/security/cpu_state.h"
#include "efi/security/event_log.h"
#include "efi/security/random_seed.h"
#include "efi/text/messages.h"

namespace {

constexpr uint32_t initrd_alignment = 0x400000;  // 4 MiB
constexpr uint32_t initrd_reach = 0x20000000;    // 512 MiB

}  // namespace

uint32_t initrd_hard_limit(uint32_t image_addr) {
  // Clearing the low 22 bits rounds down: 0x40208000 becomes 0x40000000, and the limit is then
  // 0x60000000.
  const uint32_t base = image_addr & ~(initrd_alignment - 1);
  // Compared before adding, because the sum would wrap: a base of 0xE0000000 plus 0x20000000 is 0
  // in 32 bits.
  return base > 0xFFFFFFFF - initrd_reach ? 0xFFFFFFFF : base + initrd_reach;
}

void install_memreserve_entry() {
  void* pool = nullptr;
  if (boot_services()->AllocatePool(EfiLoaderData, sizeof(memreserve_entry), &pool) !=
      EFI_SUCCESS) {
    log_message(LOG_ERROR "ERROR: Failed to allocate memreserve entry!\n");
    return;
  }
  auto* entry = static_cast<memreserve_entry*>(pool);
  entry->u32_at_0 = 0;
  entry->u32_at_4 = 0;
  entry->u64_at_8 = 0;
  if (boot_services()->InstallConfigurationTable(&memreserve_entry_table_guid, entry) !=
      EFI_SUCCESS) {
    log_message(LOG_ERROR "ERROR: Failed to install memreserve config table!\n");
    boot_services()->FreePool(entry);  // nothing refers to it
  }
}

EFI_STATUS boot_sequence(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL* image,
                         uint32_t image_addr, const char* cmdline) {
  EFI_STATUS status = check_cpu_and_record_state();
  if (status != EFI_SUCCESS) return status;

  framebuffer_info* framebuffer = probe_framebuffer();
  collect_event_log();
  load_initrd(image, 0xFFFFFFFF, initrd_hard_limit(image_addr));
  install_random_seed();
  apply_runtime_properties_rule();
  install_memreserve_entry();

  status = build_fdt_and_exit(image_handle, image, image_addr, cmdline);
  // Reached only on failure, since a successful build_fdt_and_exit ends in the kernel.
  release_framebuffer_info(framebuffer);
  return status;
}
