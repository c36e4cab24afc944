// UEFI file access: simple file system and file protocols, file information,
// and the load-file-2 protocol through which a loader offers a file.
#ifndef QUARN_UEFI_FILE_H
#define QUARN_UEFI_FILE_H

#include "efi_device_path.h"
#include "efi_types.h"

// Open modes.
inline constexpr uint64_t EFI_FILE_MODE_READ = 0x0000000000000001;
inline constexpr uint64_t EFI_FILE_MODE_WRITE = 0x0000000000000002;
inline constexpr uint64_t EFI_FILE_MODE_CREATE = 0x8000000000000000;

// File attributes.
inline constexpr uint64_t EFI_FILE_READ_ONLY = 0x01;
inline constexpr uint64_t EFI_FILE_HIDDEN = 0x02;
inline constexpr uint64_t EFI_FILE_SYSTEM = 0x04;
inline constexpr uint64_t EFI_FILE_RESERVED = 0x08;
inline constexpr uint64_t EFI_FILE_DIRECTORY = 0x10;
inline constexpr uint64_t EFI_FILE_ARCHIVE = 0x20;

struct EFI_FILE_PROTOCOL {
  uint64_t Revision;
  EFI_STATUS(EFIAPI* Open)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle,
                           const CHAR16* FileName, uint64_t OpenMode, uint64_t Attributes);
  EFI_STATUS(EFIAPI* Close)(EFI_FILE_PROTOCOL* This);
  void* Delete;
  EFI_STATUS(EFIAPI* Read)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
  void* Write;
  void* GetPosition;
  void* SetPosition;
  EFI_STATUS(EFIAPI* GetInfo)(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType,
                              UINTN* BufferSize, void* Buffer);
  void* SetInfo;
  void* Flush;
  // Revision 2 and later.
  void* OpenEx;
  void* ReadEx;
  void* WriteEx;
  void* FlushEx;
};

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  uint64_t Revision;
  EFI_STATUS(EFIAPI* OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root);
};

// Information returned by GetInfo for EFI_FILE_INFO_ID. The NUL-terminated
// file name follows at offset 80 and makes Size larger than the structure;
// EFI_FILE_INFO_WITH_NAME<units> is a buffer with room for a name of that
// many units.
template <size_t NameUnits>
struct EFI_FILE_INFO_WITH_NAME {
  uint64_t Size;
  uint64_t FileSize;
  uint64_t PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  uint64_t Attribute;
  CHAR16 FileName[NameUnits];
};
using EFI_FILE_INFO = EFI_FILE_INFO_WITH_NAME<1>;
static_assert(offsetof(EFI_FILE_INFO, FileName) == 80);

struct EFI_LOAD_FILE2_PROTOCOL {
  // BootPolicy must be EFI_FALSE for this protocol.
  EFI_STATUS(EFIAPI* LoadFile)(EFI_LOAD_FILE2_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* FilePath,
                               BOOLEAN BootPolicy, UINTN* BufferSize, void* Buffer);
};

#endif
