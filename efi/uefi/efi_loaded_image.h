// UEFI loaded-image protocol: what the firmware knows of a started image.
#ifndef QUARN_UEFI_LOADED_IMAGE_H
#define QUARN_UEFI_LOADED_IMAGE_H

#include "efi_device_path.h"
#include "efi_memory.h"
#include "efi_types.h"

struct EFI_SYSTEM_TABLE;

inline constexpr uint32_t EFI_LOADED_IMAGE_PROTOCOL_REVISION = 0x1000;

struct EFI_LOADED_IMAGE_PROTOCOL {
  uint32_t Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_HANDLE DeviceHandle;  // the device the image was loaded from
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  void* Reserved;
  uint32_t LoadOptionsSize;  // in bytes
  void* LoadOptions;
  void* ImageBase;
  uint64_t ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  void* Unload;
};

#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 24);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 28);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 40);
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 64);
#endif

#endif
