/*
 * Runs the framebuffer step: a LocateHandle call with no buffer yields the handle array's size,
 * and only then is a record created and passed to setup_framebuffer. If setup fails, the record is
 * withdrawn before null is returned.
 */
#include "efi/graphics/framebuffer_probe.h"

#include "efi/graphics/framebuffer.h"
#include "efi/entry/system_table.h"
#include "efi_guids.h"

framebuffer_info* probe_framebuffer() {
  UINTN size = 0;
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

framebuffer_info* alloc_framebuffer_info() { return create_framebuffer_info(); }
