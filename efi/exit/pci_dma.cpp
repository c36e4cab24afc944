/*
 * Quiets PCI DMA in two passes over one list of handles that carry the PCI I/O protocol. The list
 * comes from a LocateHandle size probe, a pool buffer of that size and a second LocateHandle call.
 * The first pass detaches drivers from devices, the second clears the bus master bit on bridges.
 * Boot services must still be running, and a failure on one device does not keep the loops from
 * reaching the next.
 */
#include "efi/exit/pci_dma.h"

#include "efi/entry/system_table.h"
#include "efi/text/messages.h"
#include "efi_guids.h"
#include "efi_pci_io.h"

namespace {

// Configuration space of the common header, read and written 16 bits at a
// time.
constexpr uint32_t pci_command_offset = 0x04;
constexpr uint16_t pci_command_bus_master = 0x0004;
constexpr uint32_t pci_class_offset = 0x0A;  // sub-class, then base class
// The 16-bit read at 0x0A puts the sub-class in the low byte and the base class in the high byte,
// so 0x0604 means base class 0x06, sub-class 0x04.
constexpr uint16_t pci_class_vga_display = 0x0300;
constexpr uint16_t pci_class_pci_bridge = 0x0604;

EFI_PCI_IO_PROTOCOL* pci_io_of(EFI_HANDLE handle) {
  void* interface = nullptr;
  if (boot_services()->HandleProtocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, &interface) !=
      EFI_SUCCESS) {
    return nullptr;
  }
  return static_cast<EFI_PCI_IO_PROTOCOL*>(interface);
}

bool read_config16(EFI_PCI_IO_PROTOCOL* pci, uint32_t offset, uint16_t* value) {
  return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, value) == EFI_SUCCESS;
}

// Drivers off, except for devices on bus 0 and VGA-compatible displays,
// which the console may still be using.
void disconnect_device(EFI_HANDLE handle) {
  EFI_PCI_IO_PROTOCOL* pci = pci_io_of(handle);
  if (pci == nullptr) return;
  UINTN segment = 0;
  UINTN bus = 0;
  UINTN device = 0;
  UINTN function = 0;
  // A device whose location cannot be read is left alone, just like one on bus 0.
  if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS || bus == 0) {
    return;
  }
  uint16_t class_code = 0;
  if (!read_config16(pci, pci_class_offset, &class_code) || class_code == pci_class_vga_display) {
    return;
  }
  // Null driver and child handles ask the firmware to detach every driver from this controller.
  boot_services()->DisconnectController(handle, nullptr, nullptr);
}

// A bridge without bus mastering forwards no DMA from the devices behind it.
void stop_bridge_bus_mastering(EFI_HANDLE handle) {
  EFI_PCI_IO_PROTOCOL* pci = pci_io_of(handle);
  if (pci == nullptr) return;
  uint16_t class_code = 0;
  if (!read_config16(pci, pci_class_offset, &class_code) || class_code != pci_class_pci_bridge) {
    return;
  }
  uint16_t command = 0;
  if (!read_config16(pci, pci_command_offset, &command) ||
      (command & pci_command_bus_master) == 0) {
    return;
  }
  // Only the one bit goes: a command value of 0x0007 is written back as 0x0003.
  command &= static_cast<uint16_t>(~pci_command_bus_master);
  if (pci->Pci.Write(pci, EfiPciIoWidthUint16, pci_command_offset, 1, &command) != EFI_SUCCESS) {
    log_message(LOG_ERROR "ERROR: Failed to disable PCI busmastering\n");
  }
}

}  // namespace

void disable_pci_dma() {
  EFI_BOOT_SERVICES* services = boot_services();
  UINTN size = 0;
  EFI_STATUS status =
      services->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, nullptr);
  if (status == EFI_SUCCESS || status == EFI_NOT_FOUND) return;  // no PCI I/O handles
  if (status != EFI_BUFFER_TOO_SMALL) {
    log_message(LOG_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
    return;
  }

  void* buffer = nullptr;
  if (services->AllocatePool(EfiLoaderData, size, &buffer) != EFI_SUCCESS) {
    log_message(LOG_ERROR "ERROR: Failed to allocate memory for 'pci_handle'\n");
    return;
  }
  auto* pci_handle = static_cast<EFI_HANDLE*>(buffer);
  // The next LocateHandle call overwrites size, so the buffer's real size is kept here to bound
  // count.
  const UINTN allocated = size;
  status =
      services->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, pci_handle);
  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
    services->FreePool(pci_handle);
    return;
  }

  // Never more handles than the buffer holds, whatever size came back.
  const UINTN count = (size < allocated ? size : allocated) / sizeof(EFI_HANDLE);
  // Drivers are detached from the whole list before the first bridge stops forwarding. The second
  // loop looks the protocol up again on each handle, because detaching drivers can change what a
  // handle carries.
  for (UINTN i = 0; i < count; ++i) disconnect_device(pci_handle[i]);
  for (UINTN i = 0; i < count; ++i) stop_bridge_bus_mastering(pci_handle[i]);
  services->FreePool(pci_handle);
}
