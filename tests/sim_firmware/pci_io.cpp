/*
 * Simulates PCI devices whose configuration space is a byte array, reached through PCI I/O
 * interfaces. The protocol functions enter the service on the current machine, return an injected
 * status if there is one, and otherwise look up the device by its interface pointer and pass the
 * call on. Reads and writes share one bounds check, and accepted writes are logged as well as
 * stored. Tests reach a device by its handle name instead.
 */
#include "tests/sim_firmware/pci_io.h"

#include <cstring>
#include <stdexcept>

#include "tests/sim_firmware/machine.h"

namespace sim {

namespace {

EFI_STATUS EFIAPI pci_io_config_read(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width,
                                     uint32_t offset, UINTN count, void* buffer) {
  machine& m = machine::current();
  // An injected status returns before the lookup, so a foreign interface pointer is not reported
  // as misuse on such a call.
  if (auto injected = m.enter(service::pci_io_read)) return *injected;
  pci_device* device = m.pci().find(self);
  if (device == nullptr) return EFI_INVALID_PARAMETER;
  return device->read(width, offset, count, buffer);
}

EFI_STATUS EFIAPI pci_io_config_write(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width,
                                      uint32_t offset, UINTN count, void* buffer) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::pci_io_write)) return *injected;
  pci_device* device = m.pci().find(self);
  if (device == nullptr) return EFI_INVALID_PARAMETER;
  return device->write(width, offset, count, buffer);
}

EFI_STATUS EFIAPI pci_io_get_location(EFI_PCI_IO_PROTOCOL* self, UINTN* segment, UINTN* bus,
                                      UINTN* device_number, UINTN* function) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::pci_io_get_location)) return *injected;
  pci_device* device = m.pci().find(self);
  if (device == nullptr) return EFI_INVALID_PARAMETER;
  return device->get_location(segment, bus, device_number, function);
}

// Stores the low byte first, as PCI configuration space is little-endian; config16 reads it back
// the same way.
void store16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// Bytes of count units of the width at offset: EFI_SUCCESS when they lie in
// the configuration space and the offset is aligned to the width.
EFI_STATUS check_access(EFI_PCI_IO_PROTOCOL_WIDTH width, uint32_t offset, UINTN count,
                        const void* buffer, size_t space, size_t* bytes) {
  // Widths past Uint64 are the FIFO and fill variants, which are refused here. The remaining
  // values 0 to 3 serve as the shift that gives units of 1, 2, 4 and 8 bytes.
  if (buffer == nullptr || width > EfiPciIoWidthUint64) return EFI_INVALID_PARAMETER;
  const size_t unit = size_t{1} << width;
  if (offset % unit != 0) return EFI_UNSUPPORTED;
  // The count test comes first so that count * unit cannot overflow or exceed space. In 256 bytes,
  // two 4-byte units at 0xFC fail because 252 is more than 256 - 8.
  if (count > space / unit || offset > space - count * unit) return EFI_UNSUPPORTED;
  *bytes = count * unit;
  return EFI_SUCCESS;
}

}  // namespace

pci_device::pci_device(const pci_device_setup& setup) : setup_(setup) {
  interface_.Pci.Read = pci_io_config_read;
  interface_.Pci.Write = pci_io_config_write;
  interface_.GetLocation = pci_io_get_location;
  store16(&config_[0x04], setup.command);
  // Covers the subclass at 0x0A and the base class at 0x0B, so 0x0300 stores 0x00 and then 0x03.
  store16(&config_[0x0A], setup.class_code);
}

EFI_STATUS pci_device::read(EFI_PCI_IO_PROTOCOL_WIDTH width, uint32_t offset, UINTN count,
                            void* buffer) {
  size_t bytes = 0;
  const EFI_STATUS status = check_access(width, offset, count, buffer, config_.size(), &bytes);
  if (status != EFI_SUCCESS) return status;
  memcpy(buffer, &config_[offset], bytes);
  return EFI_SUCCESS;
}

EFI_STATUS pci_device::write(EFI_PCI_IO_PROTOCOL_WIDTH width, uint32_t offset, UINTN count,
                             const void* buffer) {
  size_t bytes = 0;
  const EFI_STATUS status = check_access(width, offset, count, buffer, config_.size(), &bytes);
  if (status != EFI_SUCCESS) return status;
  const auto* from = static_cast<const uint8_t*>(buffer);
  // Reached by accepted writes alone; refused ones leave neither a log entry nor a change. The
  // bytes are stored as given, with no read-only bits applied.
  writes_.push_back({offset, width, {from, from + bytes}});
  memcpy(&config_[offset], buffer, bytes);
  return EFI_SUCCESS;
}

EFI_STATUS pci_device::get_location(UINTN* segment, UINTN* bus, UINTN* device,
                                    UINTN* function) const {
  // All four pointers are tested before the first store, so a refused call writes nothing.
  if (segment == nullptr || bus == nullptr || device == nullptr || function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *segment = setup_.segment;
  *bus = setup_.bus;
  *device = setup_.device;
  *function = setup_.function;
  return EFI_SUCCESS;
}

uint16_t pci_device::config16(uint32_t offset) const {
  return static_cast<uint16_t>(config_.at(offset) | config_.at(offset + 1) << 8);
}

pci_devices::pci_devices(misuse_log& misuse) : misuse_(misuse) {}

pci_device& pci_devices::add(const pci_device_setup& setup) {
  // Each device is a separate heap object, so its interface pointer and the returned reference
  // stay valid when the list grows.
  devices_.push_back(std::make_unique<pci_device>(setup));
  return *devices_.back();
}

pci_device* pci_devices::find(EFI_PCI_IO_PROTOCOL* self) {
  for (const auto& d : devices_) {
    if (d->interface() == self) return d.get();
  }
  misuse_.add("PCI I/O call through an interface the firmware did not hand out");
  return nullptr;
}

const pci_device& pci_devices::on(const std::string& handle) const {
  for (const auto& d : devices_) {
    if (d->handle() == handle) return *d;
  }
  // An unknown name is a mistake in the test, so it throws; find logs misuse for the code under
  // test instead.
  throw std::invalid_argument("no PCI device on handle " + handle);
}

}  // namespace sim
