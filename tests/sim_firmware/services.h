// The firmware services that the simulation counts, logs and can make fail.
// Simulated protocols add their members here.
#ifndef QUARN_SIM_SERVICES_H
#define QUARN_SIM_SERVICES_H

#include <cstddef>

namespace sim {

enum class service {
  // Boot services.
  allocate_pages,
  free_pages,
  get_memory_map,
  allocate_pool,
  free_pool,
  create_event,
  set_timer,
  wait_for_event,
  close_event,
  handle_protocol,
  locate_handle,
  locate_device_path,
  install_configuration_table,
  exit_boot_services,
  stall,
  disconnect_controller,
  locate_protocol,
  // Runtime services.
  get_variable,
  set_variable,
  set_virtual_address_map,
  // Console protocols.
  output_string,
  read_key_stroke,
  // Measurement protocols.
  tcg2_get_event_log,
  tcg2_hash_log_extend_event,
  cc_get_event_log,
  cc_hash_log_extend_event,
  cc_map_pcr_to_mr_index,
  // PCI I/O protocol.
  pci_io_read,
  pci_io_write,
  pci_io_get_location,
  // Memory-attribute protocol.
  memory_attribute_get,
  memory_attribute_set,
  memory_attribute_clear,
  // File access and loading.
  open_volume,
  file_open,
  file_close,
  file_read,
  file_get_info,
  load_file2,
  convert_text_to_device_path,
  // Graphics output and random-number-generator protocols.
  gop_query_mode,
  gop_set_mode,
  rng_get_rng,
  count_,
};

inline constexpr size_t service_count = static_cast<size_t>(service::count_);

const char* service_name(service which);

// Boot services (and the protocols reached through them) end with
// ExitBootServices; runtime services do not.
bool is_runtime_service(service which);

}  // namespace sim

#endif
