// UEFI PCI I/O protocol. Only configuration-space access and the device's
// location are typed.
#ifndef QUARN_UEFI_PCI_IO_H
#define QUARN_UEFI_PCI_IO_H

#include "efi_types.h"

// Lays out the PCI I/O protocol so that a device's configuration space can be read and written and
// its segment, bus, device and function numbers found. The width enumeration tells a configuration
// access how large each element is. Slots without a signature only hold the later members at their
// offsets.
enum EFI_PCI_IO_PROTOCOL_WIDTH : uint32_t {
  EfiPciIoWidthUint8 = 0,
  EfiPciIoWidthUint16 = 1,
  EfiPciIoWidthUint32 = 2,
  EfiPciIoWidthUint64 = 3,
  EfiPciIoWidthFifoUint8 = 4,
  EfiPciIoWidthFifoUint16 = 5,
  EfiPciIoWidthFifoUint32 = 6,
  EfiPciIoWidthFifoUint64 = 7,
  EfiPciIoWidthFillUint8 = 8,
  EfiPciIoWidthFillUint16 = 9,
  EfiPciIoWidthFillUint32 = 10,
  EfiPciIoWidthFillUint64 = 11,
  EfiPciIoWidthMaximum = 12,
};

struct EFI_PCI_IO_PROTOCOL;

struct EFI_PCI_IO_PROTOCOL_ACCESS {
  void* Read;
  void* Write;
};

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  // Offset is in bytes, but Count is in elements of Width: EfiPciIoWidthUint16 with a Count of 2
  // transfers 4 bytes, and Buffer must hold them.
  EFI_STATUS(EFIAPI* Read)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                           uint32_t Offset, UINTN Count, void* Buffer);
  EFI_STATUS(EFIAPI* Write)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                            uint32_t Offset, UINTN Count, void* Buffer);
};

struct EFI_PCI_IO_PROTOCOL {
  void* PollMem;
  void* PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  void* CopyMem;
  void* Map;
  void* Unmap;
  void* AllocateBuffer;
  void* FreeBuffer;
  void* Flush;
  EFI_STATUS(EFIAPI* GetLocation)(EFI_PCI_IO_PROTOCOL* This, UINTN* SegmentNumber,
                                  UINTN* BusNumber, UINTN* DeviceNumber, UINTN* FunctionNumber);
  void* Attributes;
  void* GetBarAttributes;
  void* SetBarAttributes;
  uint64_t RomSize;
  void* RomImage;
};

#if UINTPTR_MAX == 0xFFFFFFFF
// Six pointers precede Pci: the two polls and the read and write pairs of Mem and Io, 6 * 4 = 24
// bytes.
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 24);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 56);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 72);
#endif

#endif
