/*
 * Obtains an initrd from one of two sources and hands it to the kernel through a configuration
 * table. load_initrd asks the media device path first and turns to the command-line files only on
 * EFI_NOT_FOUND. Either source fills an initrd_pages, which publish_initrd copies into a pool
 * record and installs. Until that install succeeds, the pages belong to this code, and each
 * failing step releases them before it returns.
 */
#include "efi/cmdline/initrd.h"

#include "efi/cmdline/option_files.h"
#include "efi/cmdline/options.h"
#include "efi/entry/system_table.h"
#include "efi/memory/pages.h"
#include "efi/security/measurement.h"
#include "efi/text/messages.h"
#include "efi_file.h"
#include "efi_guids.h"

// Each node's length is two bytes, low byte first: 20 for the vendor node and 4 for the end node,
// so the high bytes are 0.
const initrd_device_path initrd_media_path = {
    {{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
     QUARN_EFI_INITRD_MEDIA_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

namespace {

constexpr CHAR16 initrd_option[] = u"initrd=";
constexpr uint32_t initrd_option_bytes = sizeof(initrd_option) - sizeof(CHAR16);

// Where the initrd lies, and the size its pages were allocated for.
struct initrd_pages {
  uint32_t address;
  uint32_t size;
  // Kept apart from size because a loader may deliver less than it announced; freeing needs the
  // size that was allocated.
  uint32_t allocated_bytes;
};

// The initrd a loader offers on the initrd media device path. EFI_NOT_FOUND
// when there is none, or when no pages could be found for it.
EFI_STATUS load_from_media_path(uint32_t hard_limit, initrd_pages* initrd) {
  // LocateDevicePath moves this pointer behind the part of the path it matched, not the path
  // itself, so the const_cast leads to no write here. The remainder is what LoadFile receives.
  EFI_DEVICE_PATH_PROTOCOL* rest =
      const_cast<EFI_DEVICE_PATH_PROTOCOL*>(&initrd_media_path.vendor.Header);
  EFI_HANDLE handle = nullptr;
  void* interface = nullptr;
  EFI_STATUS status =
      boot_services()->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &rest, &handle);
  if (status == EFI_SUCCESS) {
    status = boot_services()->HandleProtocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, &interface);
  }
  if (status != EFI_SUCCESS) return status;
  auto* loader = static_cast<EFI_LOAD_FILE2_PROTOCOL*>(interface);

  // The size probe; a size beyond 32 bits cannot be loaded.
  UINTN probed = 0;
  // With no buffer and a size of 0, EFI_BUFFER_TOO_SMALL is the answer that carries the needed
  // size. Even EFI_SUCCESS counts as a failure here.
  if (loader->LoadFile(loader, rest, EFI_FALSE, &probed, nullptr) != EFI_BUFFER_TOO_SMALL ||
      uint64_t{probed} > 0xFFFFFFFFu) {
    return EFI_LOAD_ERROR;
  }
  const uint32_t size = static_cast<uint32_t>(probed);
  uint32_t address = 0;
  status = alloc_pages_below(size, &address, hard_limit);
  if (status != EFI_SUCCESS) return status;

  // A loader may hand over less than it announced, never more.
  UINTN loaded = size;
  if (loader->LoadFile(loader, rest, EFI_FALSE, &loaded, memory_at(address)) != EFI_SUCCESS ||
      loaded > size) {
    // Frees by the probed size, since loaded may have been changed by the failed call.
    free_pages_sized(size, address);
    return EFI_LOAD_ERROR;
  }
  log_message(LOG_INFO "Loaded initrd from QUARN_EFI_INITRD_MEDIA_GUID device path\n");
  // A failed measurement only omits the message; the initrd is still used. With zero bytes there
  // is nothing to measure.
  if (loaded != 0 && measure_tagged_data(address, static_cast<uint32_t>(loaded),
                                         tagged_event_initrd) == EFI_SUCCESS) {
    log_message(LOG_INFO "Measured initrd data into PCR 9\n");
  }
  *initrd = {address, static_cast<uint32_t>(loaded), size};
  return EFI_SUCCESS;
}

// The files "initrd=" names. EFI_NOT_READY when none has a byte.
EFI_STATUS load_from_options(EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t soft_limit,
                             uint32_t hard_limit, initrd_pages* initrd) {
  uint32_t address = 0;
  uint32_t size = 0;
  const EFI_STATUS status = load_option_files(image, initrd_option, initrd_option_bytes, soft_limit,
                                              hard_limit, &address, &size);
  if (status != EFI_SUCCESS) return status;
  log_message(LOG_INFO "Loaded initrd from command line option\n");
  *initrd = {address, size, size};
  return EFI_SUCCESS;
}

// Installs the record; on a failure the initrd's pages are freed.
EFI_STATUS publish_initrd(const initrd_pages& initrd) {
  void* block = nullptr;
  EFI_STATUS status = boot_services()->AllocatePool(EfiLoaderData, sizeof(initrd_record), &block);
  if (status == EFI_SUCCESS) {
    auto* record = static_cast<initrd_record*>(block);
    record->base = initrd.address;
    record->size = initrd.size;
    status = boot_services()->InstallConfigurationTable(&QUARN_EFI_INITRD_MEDIA_GUID, record);
    // The record is given up only when the install failed; afterwards the table refers to it, so
    // it must stay allocated.
    if (status != EFI_SUCCESS) boot_services()->FreePool(record);
  }
  if (status != EFI_SUCCESS) free_pages_sized(initrd.allocated_bytes, initrd.address);
  return status;
}

}  // namespace

EFI_STATUS load_initrd(EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t soft_limit, uint32_t hard_limit) {
  if (noinitrd_flag) return EFI_SUCCESS;

  initrd_pages initrd = {0, 0, 0};
  EFI_STATUS status = load_from_media_path(hard_limit, &initrd);
  // Any other failure, such as EFI_LOAD_ERROR from a loader that was found, is reported below and
  // does not fall back to the files.
  if (status == EFI_NOT_FOUND) {
    status = load_from_options(image, soft_limit, hard_limit, &initrd);
    // Both statuses count as having no initrd, so the boot goes on without a message or a table.
    if (status == EFI_NOT_READY || status == EFI_UNSUPPORTED) return EFI_SUCCESS;
  }
  if (status == EFI_SUCCESS) status = publish_initrd(initrd);
  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "ERROR: Failed to load initrd: 0x%lx\n", efi_status_word(status));
  }
  return status;
}
