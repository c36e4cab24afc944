// PCI devices behind the PCI I/O protocol (EFI_PCI_IO_PROTOCOL): each one a
// function on a handle of its own, with its location and a 256-byte
// configuration space of which the Command register (offset 0x04) and the
// class code (sub-class at 0x0A, base class at 0x0B) are set up. Pci.Read,
// Pci.Write and GetLocation are simulated; the other members are null.
// Configuration accesses are checked as the firmware checks them (width,
// alignment, bounds) and every write is recorded. The drivers of a device
// are stopped by DisconnectController on its handle (see handles.h).
#ifndef QUARN_SIM_PCI_IO_H
#define QUARN_SIM_PCI_IO_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "efi_pci_io.h"
#include "efi_types.h"
#include "tests/sim_firmware/misuse.h"

namespace sim {

struct pci_device_setup {
  std::string handle;
  uint32_t bus = 0;
  uint32_t device = 0;
  uint32_t function = 0;
  uint16_t class_code = 0;    // base class in the high byte, sub-class in the low
  uint16_t command = 0x0007;  // I/O space, memory space and bus mastering on
  uint32_t segment = 0;
};

// One configuration-space write as the firmware received it.
struct pci_config_write {
  uint32_t offset;
  EFI_PCI_IO_PROTOCOL_WIDTH width;
  std::vector<uint8_t> bytes;  // count units of the width, little-endian
};

class pci_device {
 public:
  explicit pci_device(const pci_device_setup& setup);
  pci_device(const pci_device&) = delete;
  pci_device& operator=(const pci_device&) = delete;

  EFI_PCI_IO_PROTOCOL* interface() { return &interface_; }
  const std::string& handle() const { return setup_.handle; }

  // The protocol members, after the machine has counted the call.
  EFI_STATUS read(EFI_PCI_IO_PROTOCOL_WIDTH width, uint32_t offset, UINTN count, void* buffer);
  EFI_STATUS write(EFI_PCI_IO_PROTOCOL_WIDTH width, uint32_t offset, UINTN count,
                   const void* buffer);
  EFI_STATUS get_location(UINTN* segment, UINTN* bus, UINTN* device, UINTN* function) const;

  // Inspection.
  uint16_t config16(uint32_t offset) const;
  uint16_t command() const { return config16(0x04); }
  const std::vector<pci_config_write>& writes() const { return writes_; }

 private:
  EFI_PCI_IO_PROTOCOL interface_{};
  pci_device_setup setup_;
  std::array<uint8_t, 256> config_{};
  std::vector<pci_config_write> writes_;
};

class pci_devices {
 public:
  explicit pci_devices(misuse_log& misuse);

  pci_device& add(const pci_device_setup& setup);

  // The device whose interface this is; null (and misuse) for any other.
  pci_device* find(EFI_PCI_IO_PROTOCOL* self);
  // The device on the named handle; throws for an unknown name.
  const pci_device& on(const std::string& handle) const;

 private:
  misuse_log& misuse_;
  std::vector<std::unique_ptr<pci_device>> devices_;
};

}  // namespace sim

#endif
