// UEFI base types and status codes.
//
// The image runs as a 32-bit ARM UEFI application: UINTN and pointers are
// 32 bits, structures use natural alignment and 64-bit members sit on 8-byte
// boundaries, as the ARM procedure-call standard lays them out. EFIAPI is the
// platform's normal calling convention. The same definitions compile for the
// host, where UINTN is the host's pointer width and the simulated firmware of
// the tests implements them as plain C++.
#ifndef QUARN_UEFI_TYPES_H
#define QUARN_UEFI_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define EFIAPI

using UINTN = uintptr_t;
using INTN = intptr_t;
using BOOLEAN = uint8_t;
using CHAR8 = char;
using CHAR16 = char16_t;

using EFI_STATUS = UINTN;
using EFI_HANDLE = void*;
using EFI_EVENT = void*;
using EFI_TPL = UINTN;
using EFI_PHYSICAL_ADDRESS = uint64_t;
using EFI_VIRTUAL_ADDRESS = uint64_t;

inline constexpr BOOLEAN EFI_FALSE = 0;
inline constexpr BOOLEAN EFI_TRUE = 1;

struct EFI_TIME {
  uint16_t Year;
  uint8_t Month;
  uint8_t Day;
  uint8_t Hour;
  uint8_t Minute;
  uint8_t Second;
  uint8_t Pad1;
  uint32_t Nanosecond;
  int16_t TimeZone;
  uint8_t Daylight;
  uint8_t Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);

// 128-bit identifier: Data1 to Data3 little-endian, Data4 in byte order.
struct EFI_GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

// GUIDs are equal when their 16 bytes are.
inline bool guid_equal(const EFI_GUID& a, const EFI_GUID& b) {
  return memcmp(&a, &b, sizeof(EFI_GUID)) == 0;
}

// Status codes. Errors have the top bit of UINTN set; warnings do not.
inline constexpr EFI_STATUS efi_error_bit = EFI_STATUS{1} << (sizeof(EFI_STATUS) * 8 - 1);

constexpr bool efi_error(EFI_STATUS status) { return (status & efi_error_bit) != 0; }

// The status as the 32-bit image holds it, the error bit at bit 31, for
// messages: they print a status with "%lx" (32 bits) on both builds.
constexpr uint32_t efi_status_word(EFI_STATUS status) {
  return (efi_error(status) ? 0x80000000u : 0u) | static_cast<uint32_t>(status & 0x7FFFFFFF);
}

inline constexpr EFI_STATUS EFI_SUCCESS = 0;
inline constexpr EFI_STATUS EFI_LOAD_ERROR = efi_error_bit | 1;
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER = efi_error_bit | 2;
inline constexpr EFI_STATUS EFI_UNSUPPORTED = efi_error_bit | 3;
inline constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = efi_error_bit | 4;
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = efi_error_bit | 5;
inline constexpr EFI_STATUS EFI_NOT_READY = efi_error_bit | 6;
inline constexpr EFI_STATUS EFI_DEVICE_ERROR = efi_error_bit | 7;
inline constexpr EFI_STATUS EFI_WRITE_PROTECTED = efi_error_bit | 8;
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = efi_error_bit | 9;
inline constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = efi_error_bit | 10;
inline constexpr EFI_STATUS EFI_VOLUME_FULL = efi_error_bit | 11;
inline constexpr EFI_STATUS EFI_NO_MEDIA = efi_error_bit | 12;
inline constexpr EFI_STATUS EFI_MEDIA_CHANGED = efi_error_bit | 13;
inline constexpr EFI_STATUS EFI_NOT_FOUND = efi_error_bit | 14;
inline constexpr EFI_STATUS EFI_ACCESS_DENIED = efi_error_bit | 15;
inline constexpr EFI_STATUS EFI_NO_RESPONSE = efi_error_bit | 16;
inline constexpr EFI_STATUS EFI_NO_MAPPING = efi_error_bit | 17;
inline constexpr EFI_STATUS EFI_TIMEOUT = efi_error_bit | 18;
inline constexpr EFI_STATUS EFI_NOT_STARTED = efi_error_bit | 19;
inline constexpr EFI_STATUS EFI_ALREADY_STARTED = efi_error_bit | 20;
inline constexpr EFI_STATUS EFI_ABORTED = efi_error_bit | 21;
inline constexpr EFI_STATUS EFI_ICMP_ERROR = efi_error_bit | 22;
inline constexpr EFI_STATUS EFI_TFTP_ERROR = efi_error_bit | 23;
inline constexpr EFI_STATUS EFI_PROTOCOL_ERROR = efi_error_bit | 24;
inline constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = efi_error_bit | 25;
inline constexpr EFI_STATUS EFI_SECURITY_VIOLATION = efi_error_bit | 26;
inline constexpr EFI_STATUS EFI_CRC_ERROR = efi_error_bit | 27;
inline constexpr EFI_STATUS EFI_END_OF_MEDIA = efi_error_bit | 28;
inline constexpr EFI_STATUS EFI_END_OF_FILE = efi_error_bit | 31;
inline constexpr EFI_STATUS EFI_INVALID_LANGUAGE = efi_error_bit | 32;
inline constexpr EFI_STATUS EFI_COMPROMISED_DATA = efi_error_bit | 33;

inline constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;
inline constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = 2;
inline constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = 3;
inline constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;
inline constexpr EFI_STATUS EFI_WARN_STALE_DATA = 5;

#endif
