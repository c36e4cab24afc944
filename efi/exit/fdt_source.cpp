#include "efi/exit/fdt_source.h"

#include <libfdt.h>
#include <string.h>

#include "efi/cmdline/option_files.h"
#include "efi/entry/system_table.h"
#include "efi/memory/pages.h"
#include "efi/security/secure_boot.h"
#include "efi/text/messages.h"
#include "efi_guids.h"

namespace {

const CHAR16 dtb_option[] = u"dtb=";
constexpr uint32_t dtb_option_bytes = sizeof dtb_option - sizeof(CHAR16);  // no terminator

// Loads the "dtb=" files while Secure Boot is known to be off; with it on or
// unknown, a "dtb=" on the command line is refused, so that nobody who can
// edit the command line can replace the firmware's description of the
// machine.
EFI_STATUS load_dtb_files(EFI_LOADED_IMAGE_PROTOCOL* image, const char* cmdline,
                          fdt_source* source) {
  if (query_secure_boot_state() != secure_boot_disabled) {
    if (strstr(cmdline, "dtb=") != nullptr) {
      log_message(LOG_ERROR "ERROR: Ignoring DTB from command line.\n");
    }
    return EFI_SUCCESS;
  }
  uint32_t address = 0;
  uint32_t size = 0;
  const EFI_STATUS status = load_option_files(image, dtb_option, dtb_option_bytes, 0xFFFFFFFF,
                                              0xFFFFFFFF, &address, &size);
  if (status == EFI_NOT_READY) return EFI_SUCCESS;  // no file named
  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "ERROR: Failed to load device tree!\n");
    return status;
  }
  source->tree = memory_at(address);
  source->size = size;
  source->loaded = true;
  return EFI_SUCCESS;
}

}  // namespace

const void* find_firmware_fdt(uint32_t* size) {
  const void* tree = find_config_table(EFI_DTB_TABLE_GUID);
  if (tree == nullptr) return nullptr;
  if (fdt_check_header(tree) != 0) {
    log_message(LOG_ERROR "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
    return nullptr;
  }
  *size = fdt_totalsize(tree);
  return tree;
}

EFI_STATUS choose_fdt_source(EFI_LOADED_IMAGE_PROTOCOL* image, const char* cmdline,
                             fdt_source* source) {
  fdt_source chosen = {nullptr, 0, false};
  const EFI_STATUS status = load_dtb_files(image, cmdline, &chosen);
  if (status != EFI_SUCCESS) return status;

  if (chosen.loaded) {
    log_message(LOG_INFO "Using DTB from command line\n");
  } else {
    chosen.tree = find_firmware_fdt(&chosen.size);
    if (chosen.tree != nullptr) log_message(LOG_INFO "Using DTB from configuration table\n");
  }
  if (chosen.tree == nullptr) log_message(LOG_INFO "Generating empty DTB\n");
  *source = chosen;
  return EFI_SUCCESS;
}

void release_fdt_source(const fdt_source& source) {
  if (source.loaded) {
    free_pages_sized(source.size, address_of(source.tree));
  }
}
