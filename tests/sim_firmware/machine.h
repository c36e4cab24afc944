// A simulated UEFI machine: system table, boot and runtime services, the
// consoles, handles and protocols, configuration tables, variables, memory
// and the processor registers of the host build, all started from one
// scenario. Only one machine may exist at a time; the services find it
// through machine::current().
//
// It is also the one place to inspect what the code under test did:
// left_behind() lists what it still holds, the rest tells what it wrote and
// called, and misuse() what it did wrong.
//
// Adding a simulated protocol: keep its state in a class of its own file,
// give its members EFIAPI entry points that start with
// `if (auto s = machine::current().enter(service::x)) return *s;` (after
// adding x to services.h), let the scenario describe it, and let the machine
// install it on a handle.
#ifndef QUARN_SIM_MACHINE_H
#define QUARN_SIM_MACHINE_H

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "efi_loaded_image.h"
#include "efi_tables.h"
#include "tests/sim_firmware/cc_measurement.h"
#include "tests/sim_firmware/config_tables.h"
#include "tests/sim_firmware/console.h"
#include "tests/sim_firmware/device_path_text.h"
#include "tests/sim_firmware/events.h"
#include "tests/sim_firmware/file_system.h"
#include "tests/sim_firmware/graphics_output.h"
#include "tests/sim_firmware/handles.h"
#include "tests/sim_firmware/load_file2.h"
#include "tests/sim_firmware/memory.h"
#include "tests/sim_firmware/memory_attributes.h"
#include "tests/sim_firmware/misuse.h"
#include "tests/sim_firmware/pci_io.h"
#include "tests/sim_firmware/rng.h"
#include "tests/sim_firmware/scenario.h"
#include "tests/sim_firmware/services.h"
#include "tests/sim_firmware/tcg2.h"
#include "tests/sim_firmware/variables.h"

namespace testing {
class AssertionResult;
}

namespace sim {

// What the code under test still holds.
struct leftovers {
  std::vector<allocation> allocations;   // pages and pool blocks not freed
  std::vector<config_entry> tables;      // configuration tables it installed
  std::vector<EFI_GUID> removed_tables;  // firmware tables it withdrew
  size_t events = 0;                     // events it did not close
  size_t open_files = 0;                 // file handles it did not close

  bool empty() const {
    return allocations.empty() && tables.empty() && removed_tables.empty() && events == 0 &&
           open_files == 0;
  }
};
std::ostream& operator<<(std::ostream& out, const leftovers& left);

class machine;

// The tests' leak check, EXPECT_TRUE(sim::nothing_left_behind(m)): success
// when the code under test holds nothing on m, else a failure that lists
// what it still holds.
::testing::AssertionResult nothing_left_behind(const machine& m);

class machine {
 public:
  explicit machine(const scenario& setup = scenario());
  ~machine();
  machine(const machine&) = delete;
  machine& operator=(const machine&) = delete;

  static machine& current();

  // What the code under test is handed.
  EFI_SYSTEM_TABLE* system_table() const { return system_table_; }
  EFI_HANDLE image_handle() const { return image_handle_; }
  EFI_HANDLE handle(const std::string& name) const;  // throws for an unknown name
  EFI_LOADED_IMAGE_PROTOCOL* loaded_image() { return &loaded_image_; }

  // Inspection.
  leftovers left_behind() const;
  uint64_t stub_bytes() const;  // bytes of pages and pool the code under test holds
  std::vector<EFI_MEMORY_DESCRIPTOR> memory_map() const { return memory_.descriptors(); }
  void* config_table(const EFI_GUID& guid) const { return tables_->find(guid); }
  const std::vector<std::u16string>& console_writes() const { return console_->writes(); }
  std::u16string console_text() const;
  uint32_t calls(service which) const { return call_counts_[static_cast<size_t>(which)]; }
  const std::vector<service>& call_log() const { return call_log_; }
  const std::vector<std::string>& misuse() const { return misuse_.entries(); }
  bool boot_services_ended() const { return boot_services_ended_; }
  // The map SetVirtualAddressMap accepted, once it has.
  bool virtual_mode() const { return virtual_mode_; }
  const std::vector<EFI_MEMORY_DESCRIPTOR>& virtual_map() const { return virtual_map_; }
  uint64_t now() const { return clock_.now; }  // 100-ns units

  // The parts, for simulated services, protocols and hooks.
  memory_model& memory() { return memory_; }
  const memory_model& memory() const { return memory_; }
  handle_table& handles() { return handles_; }
  config_tables& tables() { return *tables_; }
  variable_store& variables() { return variables_; }
  event_table& events() { return events_; }
  console& text_console() { return *console_; }
  cpu_state& cpu() { return cpu_; }
  pci_devices& pci() { return pci_; }
  const pci_devices& pci() const { return pci_; }
  // The measurement protocols, null when the scenario has none.
  tcg2_protocol* tcg2() { return tcg2_ ? &*tcg2_ : nullptr; }
  cc_measurement_protocol* cc_measurement() {
    return cc_measurement_ ? &*cc_measurement_ : nullptr;
  }
  // The memory-attribute protocol, null when the scenario has none.
  memory_attribute_protocol* memory_attributes() {
    return memory_attributes_ ? &*memory_attributes_ : nullptr;
  }
  const payload_sizes& payload() const { return setup_.payload_; }
  // Volumes and their files, the load-file-2 devices, and the
  // device-path-from-text protocol (null when the scenario has none).
  file_systems& files() { return files_; }
  load_file2_devices& load_files() { return load_files_; }
  device_path_text_protocol* device_path_text() {
    return device_path_text_ ? &*device_path_text_ : nullptr;
  }
  // The graphics output devices; EFI_RNG_PROTOCOL, null when the scenario
  // has none.
  graphics_outputs& graphics() { return graphics_; }
  const graphics_outputs& graphics() const { return graphics_; }
  rng_protocol* rng() { return rng_ ? &*rng_ : nullptr; }
  void report_misuse(std::string what) { misuse_.add(std::move(what)); }

  // Every service calls this first. It counts and logs the call, refuses
  // boot services after ExitBootServices, runs the hooks due, and returns
  // the injected status when one is due: the service then does nothing else.
  std::optional<EFI_STATUS> enter(service which);

  // Services that change the state of the whole machine.
  EFI_STATUS exit_boot_services(EFI_HANDLE image, UINTN map_key);
  EFI_STATUS set_virtual_address_map(UINTN map_size, UINTN descriptor_size, uint32_t version,
                                     const EFI_MEMORY_DESCRIPTOR* map);

 private:
  void build_tables(const scenario& setup);
  void build_handles(const scenario& setup);
  void install_tables(const scenario& setup);
  void build_measurement(const scenario& setup);
  void build_memory_attributes(const scenario& setup);
  void build_files(const scenario& setup);
  void build_graphics_and_rng(const scenario& setup);

  scenario setup_;
  misuse_log misuse_;
  virtual_clock clock_;
  memory_model memory_;
  event_table events_;
  handle_table handles_;
  variable_store variables_;
  cpu_state cpu_;
  pci_devices pci_;
  std::optional<console> console_;
  std::optional<config_tables> tables_;
  std::optional<tcg2_protocol> tcg2_;
  std::optional<cc_measurement_protocol> cc_measurement_;
  std::optional<memory_attribute_protocol> memory_attributes_;
  file_systems files_;
  load_file2_devices load_files_;
  std::optional<device_path_text_protocol> device_path_text_;
  graphics_outputs graphics_;
  std::optional<rng_protocol> rng_;

  EFI_SYSTEM_TABLE* system_table_ = nullptr;
  EFI_RUNTIME_SERVICES* runtime_services_ = nullptr;
  EFI_BOOT_SERVICES boot_services_{};
  EFI_LOADED_IMAGE_PROTOCOL loaded_image_{};
  EFI_HANDLE image_handle_ = nullptr;

  std::array<uint32_t, service_count> call_counts_{};
  std::vector<service> call_log_;
  bool boot_services_ended_ = false;
  bool virtual_mode_ = false;
  std::vector<EFI_MEMORY_DESCRIPTOR> virtual_map_;
};

// The service tables, filled with the simulation's entry points.
void fill_boot_services(EFI_BOOT_SERVICES& table);
void fill_runtime_services(EFI_RUNTIME_SERVICES& table);

}  // namespace sim

#endif
