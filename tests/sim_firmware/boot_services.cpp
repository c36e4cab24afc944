// The boot services table of the simulated machine: each entry point counts
// the call (and may answer an injected status) before the machine's parts do
// the work, on behalf of the code under test.
#include "tests/sim_firmware/machine.h"

namespace sim {

namespace {

// Boot services take no context argument, so every entry point looks up the current machine on
// each call. Memory taken here is recorded under owner::stub, as are pool blocks, events and
// configuration tables made through this table; the releasing calls pass no owner.
EFI_STATUS EFIAPI allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                 EFI_PHYSICAL_ADDRESS* memory) {
  machine& m = machine::current();
  // enter() yields an empty optional when the call should go ahead. An injected status returns at
  // once, so nothing is allocated and *memory is not written here.
  if (auto injected = m.enter(service::allocate_pages)) return *injected;
  return m.memory().allocate_pages(type, memory_type, pages, memory, owner::stub);
}

// An injected status leaves the pages allocated, since the memory part never hears of the call.
EFI_STATUS EFIAPI free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::free_pages)) return *injected;
  return m.memory().free_pages(memory, pages);
}

// The arguments go on unchanged, so the size negotiation and the map key are the memory part's
// business. The key handed out here is what the caller later gives to exit_boot_services.
EFI_STATUS EFIAPI get_memory_map(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key,
                                 UINTN* descriptor_size, uint32_t* descriptor_version) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::get_memory_map)) return *injected;
  return m.memory().get_memory_map(map_size, map, map_key, descriptor_size, descriptor_version);
}

EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::allocate_pool)) return *injected;
  return m.memory().allocate_pool(type, size, buffer, owner::stub);
}

// Looks for the block among the installed configuration tables before it is released, while the
// pointer still identifies it. A match is reported and the release still goes ahead, so the caller
// gets the memory part's own status. An injected status skips the check along with the release.
EFI_STATUS EFIAPI free_pool(void* buffer) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::free_pool)) return *injected;
  for (const config_entry& e : m.tables().entries()) {
    // Only the exact start address matches, not a pointer into the block. The loop does not stop
    // at a match, so a block installed under two GUIDs is reported twice.
    if (e.table == buffer) {
      m.report_misuse("FreePool of a block still installed as a configuration table");
    }
  }
  return m.memory().free_pool(buffer);
}

EFI_STATUS EFIAPI create_event(uint32_t type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY notify,
                               void* context, EFI_EVENT* event) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::create_event)) return *injected;
  return m.events().create(type, notify_tpl, notify, context, event, owner::stub);
}

// Timers, waits and stalls all go to the same events part that created the event.
EFI_STATUS EFIAPI set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, uint64_t trigger_time) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::set_timer)) return *injected;
  return m.events().set_timer(event, type, trigger_time);
}

EFI_STATUS EFIAPI wait_for_event(UINTN count, EFI_EVENT* events, UINTN* index) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::wait_for_event)) return *injected;
  return m.events().wait(count, events, index);
}

EFI_STATUS EFIAPI close_event(EFI_EVENT event) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::close_event)) return *injected;
  return m.events().close(event);
}

EFI_STATUS EFIAPI handle_protocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::handle_protocol)) return *injected;
  return m.handles().handle_protocol(handle, protocol, interface);
}

EFI_STATUS EFIAPI locate_handle(EFI_LOCATE_SEARCH_TYPE search_type, const EFI_GUID* protocol,
                                void* search_key, UINTN* buffer_size, EFI_HANDLE* buffer) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::locate_handle)) return *injected;
  return m.handles().locate_handle(search_type, protocol, search_key, buffer_size, buffer);
}

EFI_STATUS EFIAPI locate_device_path(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path,
                                     EFI_HANDLE* device) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::locate_device_path)) return *injected;
  return m.handles().locate_device_path(protocol, path, device);
}

// The pointer recorded here is the one free_pool compares against, which is how it notices a table
// block freed too early.
EFI_STATUS EFIAPI install_configuration_table(const EFI_GUID* guid, void* table) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::install_configuration_table)) return *injected;
  return m.tables().install(guid, table, owner::stub);
}

// Handled by the machine itself, not by one of its parts. With an injected status the machine's
// own exit never runs, so the caller sees a failed exit and can fetch a new map and try again.
EFI_STATUS EFIAPI exit_boot_services(EFI_HANDLE image, UINTN map_key) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::exit_boot_services)) return *injected;
  return m.exit_boot_services(image, map_key);
}

// The one entry point that supplies its own success status, because the result of the events
// part's stall is not used.
EFI_STATUS EFIAPI stall(UINTN microseconds) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::stall)) return *injected;
  m.events().stall(microseconds);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI disconnect_controller(EFI_HANDLE controller, EFI_HANDLE driver,
                                        EFI_HANDLE child) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::disconnect_controller)) return *injected;
  return m.handles().disconnect_controller(controller, driver, child);
}

EFI_STATUS EFIAPI locate_protocol(const EFI_GUID* protocol, void* registration, void** interface) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::locate_protocol)) return *injected;
  return m.handles().locate_protocol(protocol, registration, interface);
}

}  // namespace

// Sets just the 17 services implemented above and leaves every other member, the table header
// included, as the caller had it, so the caller must have initialised the table first. The
// functions are local to this namespace block, which makes these pointers the way in for the code
// under test. A new service needs its function above and its assignment here.
void fill_boot_services(EFI_BOOT_SERVICES& table) {
  table.AllocatePages = allocate_pages;
  table.FreePages = free_pages;
  table.GetMemoryMap = get_memory_map;
  table.AllocatePool = allocate_pool;
  table.FreePool = free_pool;
  table.CreateEvent = create_event;
  table.SetTimer = set_timer;
  table.WaitForEvent = wait_for_event;
  table.CloseEvent = close_event;
  table.HandleProtocol = handle_protocol;
  table.LocateHandle = locate_handle;
  table.LocateDevicePath = locate_device_path;
  table.InstallConfigurationTable = install_configuration_table;
  table.ExitBootServices = exit_boot_services;
  table.Stall = stall;
  table.DisconnectController = disconnect_controller;
  table.LocateProtocol = locate_protocol;
}

}  // namespace sim
