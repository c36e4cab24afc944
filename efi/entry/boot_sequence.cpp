#include "efi/entry/boot_sequence.h"

#include "efi/security/cpu_state.h"
#include "efi/security/event_log.h"
#include "efi/exit/fdt_and_exit.h"
#include "efi/graphics/framebuffer.h"
#include "efi/graphics/framebuffer_probe.h"
#include "efi/cmdline/initrd.h"
#include "efi/entry/memreserve_entry.h"
#include "efi/security/random_seed.h"
#include "efi/exit/runtime_properties.h"

namespace {

constexpr uint32_t initrd_alignment = 0x400000;  // 4 MiB
constexpr uint32_t initrd_reach = 0x20000000;    // 512 MiB

}  // namespace

uint32_t initrd_hard_limit(uint32_t image_addr) {
  const uint32_t base = image_addr & ~(initrd_alignment - 1);
  return base > 0xFFFFFFFF - initrd_reach ? 0xFFFFFFFF : base + initrd_reach;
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
  release_framebuffer_info(framebuffer);
  return status;
}
