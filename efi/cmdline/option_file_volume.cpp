#include "efi/cmdline/option_file_volume.h"

#include <string.h>

#include "efi/cmdline/option_file_scan.h"
#include "efi/entry/system_table.h"
#include "efi/text/messages.h"
#include "efi_guids.h"

EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* devpath_from_text = nullptr;

namespace {

// At most this many bytes of a file-path node's path name are taken: the
// whole name buffer, which is then cut to 255 characters.
constexpr uint32_t path_name_copy_bytes = file_name_units * sizeof(CHAR16);

bool find_devpath_from_text() {
  if (devpath_from_text != nullptr) return true;
  void* interface = nullptr;
  if (boot_services()->LocateProtocol(&EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, nullptr,
                                      &interface) != EFI_SUCCESS) {
    return false;
  }
  devpath_from_text = static_cast<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL*>(interface);
  return devpath_from_text != nullptr;
}

// Replaces name by the path name of a file-path node: the bytes behind its
// header, at most path_name_copy_bytes of them, cut to 255 characters.
void take_path_name(const EFI_DEVICE_PATH_PROTOCOL* node, CHAR16* name) {
  const uint32_t length = device_path_node_length(node);
  const uint32_t header = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  uint32_t bytes = length > header ? length - header : 0;
  if (bytes > path_name_copy_bytes) bytes = path_name_copy_bytes;
  memcpy(name, reinterpret_cast<const uint8_t*>(node) + header, bytes);
  uint32_t units = bytes / sizeof(CHAR16);
  if (units > file_name_units - 1) units = file_name_units - 1;
  name[units] = 0;
}

EFI_STATUS open_root(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* volume, EFI_FILE_PROTOCOL** root) {
  const EFI_STATUS status = volume->OpenVolume(volume, root);
  if (status != EFI_SUCCESS) log_message(LOG_ERROR "ERROR: Failed to open volume\n");
  return status;
}

// The volume at the start of path; EFI_NOT_FOUND when no volume's device
// path begins it. The node behind the volume must be a file path.
EFI_STATUS open_volume_on_path(EFI_DEVICE_PATH_PROTOCOL* path, CHAR16* name,
                               EFI_FILE_PROTOCOL** root) {
  EFI_DEVICE_PATH_PROTOCOL* rest = path;
  EFI_HANDLE handle = nullptr;
  void* volume = nullptr;
  if (boot_services()->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &rest, &handle) !=
          EFI_SUCCESS ||
      boot_services()->HandleProtocol(handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &volume) !=
          EFI_SUCCESS) {
    return EFI_NOT_FOUND;
  }
  if (rest->Type != MEDIA_DEVICE_PATH || rest->SubType != MEDIA_FILEPATH_DP) {
    log_message(LOG_WARNING "WARNING: Unexpected device path node type: (%x, %x)\n", rest->Type,
                rest->SubType);
    return EFI_LOAD_ERROR;
  }
  take_path_name(rest, name);
  return open_root(static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(volume), root);
}

// The volume the name's device path leads to. EFI_UNSUPPORTED without the
// protocol, EFI_NOT_FOUND when the name leads to no volume.
EFI_STATUS open_named_volume(CHAR16* name, EFI_FILE_PROTOCOL** root) {
  if (!find_devpath_from_text()) return EFI_UNSUPPORTED;
  EFI_DEVICE_PATH_PROTOCOL* path = devpath_from_text->ConvertTextToDevicePath(name);
  if (path == nullptr) return EFI_NOT_FOUND;
  const EFI_STATUS status = open_volume_on_path(path, name, root);
  // The converted path is pool memory handed over to the caller.
  boot_services()->FreePool(path);
  return status;
}

EFI_STATUS open_own_volume(EFI_LOADED_IMAGE_PROTOCOL* image, EFI_FILE_PROTOCOL** root) {
  void* fs_proto = nullptr;
  const EFI_STATUS status = boot_services()->HandleProtocol(
      image->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &fs_proto);
  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "ERROR: Failed to handle fs_proto\n");
    return status;
  }
  return open_root(static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(fs_proto), root);
}

}  // namespace

EFI_STATUS open_file_volume(EFI_LOADED_IMAGE_PROTOCOL* image, CHAR16* name,
                            EFI_FILE_PROTOCOL** root) {
  const EFI_STATUS status = open_named_volume(name, root);
  if (status != EFI_NOT_FOUND && status != EFI_UNSUPPORTED) return status;
  return open_own_volume(image, root);
}
