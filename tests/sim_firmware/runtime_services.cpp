// The runtime services table of the simulated machine.
#include "tests/sim_firmware/machine.h"

namespace sim {

namespace {

EFI_STATUS EFIAPI set_virtual_address_map(UINTN map_size, UINTN descriptor_size,
                                          uint32_t descriptor_version, EFI_MEMORY_DESCRIPTOR* map) {
  // The service signature has no context argument, so the machine has to be looked up on each
  // call.
  machine& m = machine::current();
  // An injected status goes straight back to the caller, and the arguments never reach the
  // machine's own implementation.
  if (auto injected = m.enter(service::set_virtual_address_map)) return *injected;
  return m.set_virtual_address_map(map_size, descriptor_size, descriptor_version, map);
}

EFI_STATUS EFIAPI get_variable(const CHAR16* name, const EFI_GUID* guid, uint32_t* attributes,
                               UINTN* data_size, void* data) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::get_variable)) return *injected;
  // The store is told whether boot services have ended, because UEFI hides variables without
  // runtime access after that point.
  return m.variables().get(name, guid, attributes, data_size, data, m.boot_services_ended());
}

EFI_STATUS EFIAPI set_variable(const CHAR16* name, const EFI_GUID* guid, uint32_t attributes,
                               UINTN data_size, const void* data) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::set_variable)) return *injected;
  return m.variables().set(name, guid, attributes, data_size, data, m.boot_services_ended());
}

}  // namespace

// Fills in these three members and leaves the rest of the table as the caller set it up.
void fill_runtime_services(EFI_RUNTIME_SERVICES& table) {
  table.SetVirtualAddressMap = set_virtual_address_map;
  table.GetVariable = get_variable;
  table.SetVariable = set_variable;
}

}  // namespace sim
