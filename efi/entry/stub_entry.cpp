// UEFI entry point of the image (the PE header's AddressOfEntryPoint).
#include "efi/entry/stub_entry.h"

#include "efi/cmdline/cmdline.h"
#include "efi/cmdline/options.h"
#include "efi/entry/boot_sequence.h"
#include "efi/entry/system_table.h"
#include "efi/memory/kernel_placement.h"
#include "efi/memory/pages.h"
#include "efi/text/messages.h"
#include "efi_guids.h"

const char builtin_cmdline[] = "";

// Writes *cmdline only on success, so a caller that gets an error has nothing to free.
EFI_STATUS prepare_cmdline(const EFI_LOADED_IMAGE_PROTOCOL* image, char** cmdline) {
  uint32_t size = 0;
  char* line = load_options_to_cmdline(image, &size);
  if (line == nullptr) {
    log_message(LOG_ERROR "ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n");
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS status = EFI_SUCCESS;
  if (line[0] == '\0') status = parse_stub_options(builtin_cmdline);
  // Runs for an empty line too, after the built-in options, but not when parsing those has failed.
  if (status == EFI_SUCCESS) status = parse_stub_options(line);
  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "ERROR: Failed to parse options\n");
    boot_services()->FreePool(line);
    return status;
  }
  *cmdline = line;
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI stub_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* table) {
  // Stored first because boot_services() reads this global, not the parameter.
  system_table = table;
  // The null test must come first, as the signature is read through the pointer. No message is
  // written, since the consoles are reached through this same table.
  if (table == nullptr || table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE) {
    return EFI_INVALID_PARAMETER;
  }

  void* interface = nullptr;
  EFI_STATUS status =
      boot_services()->HandleProtocol(image_handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &interface);
  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "ERROR: Failed to get loaded image protocol\n");
    return status;
  }
  auto* image = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(interface);

  char* cmdline = nullptr;
  status = prepare_cmdline(image, &cmdline);
  // The command line has already been released on this path, so returning at once leaks nothing.
  if (status != EFI_SUCCESS) return status;

  log_message(LOG_INFO "Booting Quarn Kernel...\n");

  uint32_t image_addr = 0;
  uint32_t image_size = 0;
  uint32_t reserve_addr = 0;
  uint32_t reserve_size = 0;
  // The addresses and sizes filled in here are what the else branch later frees; after a failure
  // they are not used.
  status = place_kernel_image(&image_addr, &image_size, &reserve_addr, &reserve_size);
  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "ERROR: Failed to relocate kernel\n");
  } else {
    // Comes back only when the boot has failed, so the two calls below undo the kernel's placement
    // before the status goes back to the firmware.
    status = boot_sequence(image_handle, image, image_addr, cmdline);
    free_pages_sized(image_size, image_addr);
    free_pages_sized(reserve_size, reserve_addr);
  }
  // Nothing reads the command line once the stub returns.
  boot_services()->FreePool(cmdline);
  return status;
}

void empty_routine() {}
