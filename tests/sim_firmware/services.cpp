/*
 * Gives each simulated service its printable name and tells runtime services from the rest. Both
 * functions depend only on the enumerator passed in and keep no state. A new enumerator needs a
 * name in the switch, and also an entry in the runtime test if it must keep working after
 * ExitBootServices.
 */
#include "tests/sim_firmware/services.h"

namespace sim {

// Returns a string literal, so the pointer stays valid for the whole run and must not be freed.
const char* service_name(service which) {
  // There is no default label, which lets compilers that check enum switches warn when a new
  // enumerator has no name.
  switch (which) {
    case service::allocate_pages: return "AllocatePages";
    case service::free_pages: return "FreePages";
    case service::get_memory_map: return "GetMemoryMap";
    case service::allocate_pool: return "AllocatePool";
    case service::free_pool: return "FreePool";
    case service::create_event: return "CreateEvent";
    case service::set_timer: return "SetTimer";
    case service::wait_for_event: return "WaitForEvent";
    case service::close_event: return "CloseEvent";
    case service::handle_protocol: return "HandleProtocol";
    case service::locate_handle: return "LocateHandle";
    case service::locate_device_path: return "LocateDevicePath";
    case service::install_configuration_table: return "InstallConfigurationTable";
    case service::exit_boot_services: return "ExitBootServices";
    case service::stall: return "Stall";
    case service::disconnect_controller: return "DisconnectController";
    case service::locate_protocol: return "LocateProtocol";
    case service::get_variable: return "GetVariable";
    case service::set_variable: return "SetVariable";
    case service::set_virtual_address_map: return "SetVirtualAddressMap";
    case service::output_string: return "OutputString";
    case service::read_key_stroke: return "ReadKeyStroke";
    // Protocol members carry the protocol's name because the member name alone can be ambiguous:
    // GetEventLog exists in both measurement protocols.
    case service::tcg2_get_event_log: return "EFI_TCG2_PROTOCOL.GetEventLog";
    case service::tcg2_hash_log_extend_event: return "EFI_TCG2_PROTOCOL.HashLogExtendEvent";
    case service::cc_get_event_log: return "EFI_CC_MEASUREMENT_PROTOCOL.GetEventLog";
    case service::cc_hash_log_extend_event: return "EFI_CC_MEASUREMENT_PROTOCOL.HashLogExtendEvent";
    case service::cc_map_pcr_to_mr_index: return "EFI_CC_MEASUREMENT_PROTOCOL.MapPcrToMrIndex";
    case service::pci_io_read: return "EFI_PCI_IO_PROTOCOL.Pci.Read";
    case service::pci_io_write: return "EFI_PCI_IO_PROTOCOL.Pci.Write";
    case service::pci_io_get_location: return "EFI_PCI_IO_PROTOCOL.GetLocation";
    case service::memory_attribute_get: return "EFI_MEMORY_ATTRIBUTE_PROTOCOL.GetMemoryAttributes";
    case service::memory_attribute_set: return "EFI_MEMORY_ATTRIBUTE_PROTOCOL.SetMemoryAttributes";
    case service::memory_attribute_clear:
      return "EFI_MEMORY_ATTRIBUTE_PROTOCOL.ClearMemoryAttributes";
    case service::open_volume: return "EFI_SIMPLE_FILE_SYSTEM_PROTOCOL.OpenVolume";
    case service::file_open: return "EFI_FILE_PROTOCOL.Open";
    case service::file_close: return "EFI_FILE_PROTOCOL.Close";
    case service::file_read: return "EFI_FILE_PROTOCOL.Read";
    case service::file_get_info: return "EFI_FILE_PROTOCOL.GetInfo";
    case service::load_file2: return "EFI_LOAD_FILE2_PROTOCOL.LoadFile";
    case service::convert_text_to_device_path:
      return "EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL.ConvertTextToDevicePath";
    case service::gop_query_mode: return "EFI_GRAPHICS_OUTPUT_PROTOCOL.QueryMode";
    case service::gop_set_mode: return "EFI_GRAPHICS_OUTPUT_PROTOCOL.SetMode";
    case service::rng_get_rng: return "EFI_RNG_PROTOCOL.GetRNG";
    // The end marker is a count and not a service. It is listed to keep the switch complete and
    // falls through to the placeholder below.
    case service::count_: break;
  }
  // Reached for the end marker and for values cast from outside the enumeration, so the caller
  // gets a printable string and not a null pointer.
  return "?";
}

// Runtime services are listed by name, so the answer does not depend on the order of the
// enumeration. A service added without an entry here counts as one that ends with boot services,
// as the console and protocol members do.
bool is_runtime_service(service which) {
  return which == service::get_variable || which == service::set_variable ||
         which == service::set_virtual_address_map;
}

}  // namespace sim
