// UEFI device paths: a packed sequence of nodes, each starting with a 4-byte
// header, ended by an end node. Nodes are byte-aligned: read their fields
// with memcpy or through the packed structures below.
#ifndef QUARN_UEFI_DEVICE_PATH_H
#define QUARN_UEFI_DEVICE_PATH_H

#include "efi_types.h"

// Node types.
inline constexpr uint8_t HARDWARE_DEVICE_PATH = 0x01;
inline constexpr uint8_t ACPI_DEVICE_PATH = 0x02;
inline constexpr uint8_t MESSAGING_DEVICE_PATH = 0x03;
inline constexpr uint8_t MEDIA_DEVICE_PATH = 0x04;
inline constexpr uint8_t BBS_DEVICE_PATH = 0x05;
inline constexpr uint8_t END_DEVICE_PATH_TYPE = 0x7F;

// Sub-types of MEDIA_DEVICE_PATH.
inline constexpr uint8_t MEDIA_HARDDRIVE_DP = 0x01;
inline constexpr uint8_t MEDIA_CDROM_DP = 0x02;
inline constexpr uint8_t MEDIA_VENDOR_DP = 0x03;
inline constexpr uint8_t MEDIA_FILEPATH_DP = 0x04;
inline constexpr uint8_t MEDIA_PROTOCOL_DP = 0x05;

// Sub-types of END_DEVICE_PATH_TYPE.
inline constexpr uint8_t END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;
inline constexpr uint8_t END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;

// The header of every node; Length counts the whole node, header included.
struct EFI_DEVICE_PATH_PROTOCOL {
  uint8_t Type;
  uint8_t SubType;
  uint8_t Length[2];  // little-endian
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

inline uint16_t device_path_node_length(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return static_cast<uint16_t>(node->Length[0] | (node->Length[1] << 8));
}

// Vendor-defined media node (MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP).
struct __attribute__((packed)) VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20);

// File path node (MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP): a NUL-terminated
// UTF-16 path name fills the rest of the node.
struct __attribute__((packed)) FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  CHAR16 PathName[1];
};

struct EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL {
  EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* ConvertTextToDeviceNode)(const CHAR16* TextDeviceNode);
  EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* ConvertTextToDevicePath)(const CHAR16* TextDevicePath);
};

#endif
