#include "tests/sim_firmware/services.h"

namespace sim {

const char* service_name(service which) {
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
    case service::count_: break;
  }
  return "?";
}

bool is_runtime_service(service which) {
  return which == service::get_variable || which == service::set_variable ||
         which == service::set_virtual_address_map;
}

}  // namespace sim
