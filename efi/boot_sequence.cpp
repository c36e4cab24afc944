/*
 * Runs the boot steps in order, ending with build_fdt_and_exit. Only the CPU check and that last
 * step decide the returned status; nothing is checked after the steps between, so they cannot stop
 * the boot here.
 */
#include "efi/boot_sequence.h"

#include "efi/cpu_state.h"
#include "efi/event_log.h"
#include "efi/fdt_and_exit.h"
#include "efi/framebuffer.h"
#include "efi/initrd.h"
#include "efi/memreserve_entry.h"
#include "efi/random_seed.h"
#include "efi/runtime_properties.h"
#include "efi/system_table.h"
#include "efi_guids.h"

namespace {

constexpr uint32_t initrd_alignment = 0x400000;  // 4 MiB
constexpr uint32_t initrd_reach = 0x20000000;    // 512 MiB

// A framebuffer description when a graphics output exists and describes a
// usable framebuffer; null otherwise. Never stops the boot.
framebuffer_info* probe_framebuffer() {
  UINTN size = 0;
  // With a zero size and no buffer, EFI_BUFFER_TOO_SMALL means that at least one handle exists,
  // and size then holds the bytes needed for the handles.
  if (boot_services()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr,
                                    &size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  framebuffer_info* record = alloc_framebuffer_info();
  if (record == nullptr) return nullptr;
  if (setup_framebuffer(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, static_cast<uint32_t>(size)) !=
      EFI_SUCCESS) {
    release_framebuffer_info(record);
    return nullptr;
  }
  return record;
}

}  // namespace

framebuffer_info* alloc_framebuffer_info() { return create_framebuffer_info(); }

uint32_t initrd_hard_limit(uint32_t image_addr) {
  const uint32_t base = image_addr & ~(initrd_alignment - 1);
  // An image at 0x40208000 has base 0x40000000 and limit 0x60000000. From base 0xE0000000 up the
  // sum would wrap past 32 bits, so the limit stays at 0xFFFFFFFF.
  return base > 0xFFFFFFFF - initrd_reach ? 0xFFFFFFFF : base + initrd_reach;
}

EFI_STATUS boot_sequence(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL* image,
                         uint32_t image_addr, const char* cmdline) {
  // Comes first, so a failure returns before there is a framebuffer record to release.
  EFI_STATUS status = check_cpu_and_record_state();
  if (status != EFI_SUCCESS) return status;

  framebuffer_info* framebuffer = probe_framebuffer();
  collect_event_log();
  load_initrd(image, 0xFFFFFFFF, initrd_hard_limit(image_addr));
  install_random_seed();
  apply_runtime_properties_rule();
  install_memreserve_entry();

  status = build_fdt_and_exit(image_handle, image, image_addr, cmdline);
  release_framebuffer_info(framebuffer);
  return status;
}
