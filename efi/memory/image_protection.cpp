/*
 * Splits a loaded image into read-only code and non-executable data, using the firmware's
 * memory-attribute protocol. The image's attributes are read first, because they decide which half
 * still needs its execute permission changed. Each later step runs only if the one before it
 * succeeded, and changes already made are not rolled back.
 */
#include "efi/memory/image_protection.h"

#include "efi/entry/system_table.h"
#include "efi/text/messages.h"
#include "efi_guids.h"
#include "efi_memory.h"
#include "efi_memory_attribute.h"

namespace {

EFI_MEMORY_ATTRIBUTE_PROTOCOL* locate_memory_attribute_protocol() {
  void* interface = nullptr;
  if (boot_services()->LocateProtocol(&EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, nullptr, &interface) !=
      EFI_SUCCESS) {
    return nullptr;
  }
  return static_cast<EFI_MEMORY_ATTRIBUTE_PROTOCOL*>(interface);
}

}  // namespace

void protect_image_regions(uint32_t image_base, uint32_t image_size, uint32_t code_size) {
  EFI_MEMORY_ATTRIBUTE_PROTOCOL* protocol = locate_memory_attribute_protocol();
  if (protocol == nullptr) return;

  uint64_t attributes = 0;
  // One query covers the whole image, so the branch below takes the execute state it reports as
  // that of code and data alike.
  const EFI_STATUS status =
      protocol->GetMemoryAttributes(protocol, image_base, image_size, &attributes);
  if (status != EFI_SUCCESS) {
    log_message(LOG_WARNING
                "WARNING: Failed to retrieve memory attributes for image region: "
                "0x%lx\n",
                efi_status_word(status));
    return;
  }

  if (protocol->SetMemoryAttributes(protocol, image_base, code_size, EFI_MEMORY_RO) !=
      EFI_SUCCESS) {
    log_message(LOG_WARNING "WARNING: Failed to remap code region read-only\n");
    return;
  }

  // An image that is all non-executable gets its code made executable; one
  // that is not gets its data made non-executable.
  if ((attributes & EFI_MEMORY_XP) != 0) {
    // The data needs no call here: it keeps the non-executable attribute that the whole image
    // already had.
    if (protocol->ClearMemoryAttributes(protocol, image_base, code_size, EFI_MEMORY_XP) !=
        EFI_SUCCESS) {
      log_message(LOG_WARNING "WARNING: Failed to remap code region executable\n");
    }
  } else {
    // The base is widened before the addition, so the sum cannot wrap at 32 bits.
    if (protocol->SetMemoryAttributes(protocol, uint64_t{image_base} + code_size,
                                      image_size - code_size, EFI_MEMORY_XP) != EFI_SUCCESS) {
      log_message(LOG_WARNING "WARNING: Failed to remap data region non-executable\n");
    }
  }
}
