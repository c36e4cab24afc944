// The one place to describe the firmware a test runs against. A scenario is a
// plain value: build it up, then start a machine from it.
//
//   sim::machine m{sim::scenario()
//                      .descriptor_size(40)
//                      .fail(sim::service::allocate_pool, 1, EFI_OUT_OF_RESOURCES)};
//
// The default has 128 MiB of RAM at 0x40000000, memory-map descriptors 48
// bytes apart (as edk2 spaces them), consoles without keys, no load options,
// and a processor in supervisor mode with the MMU on and long-descriptor
// support. Everything set up here belongs to the firmware; what the code under
// test allocates or installs through the services is accounted to it.
#ifndef QUARN_SIM_SCENARIO_H
#define QUARN_SIM_SCENARIO_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "efi_memory.h"
#include "efi_types.h"
#include "tests/sim_firmware/cc_measurement.h"
#include "tests/sim_firmware/console.h"
#include "tests/sim_firmware/device_path_text.h"
#include "tests/sim_firmware/file_system.h"
#include "tests/sim_firmware/graphics_output.h"
#include "tests/sim_firmware/load_file2.h"
#include "tests/sim_firmware/memory.h"
#include "tests/sim_firmware/memory_attributes.h"
#include "tests/sim_firmware/payload_sizes.h"
#include "tests/sim_firmware/pci_io.h"
#include "tests/sim_firmware/rng.h"
#include "tests/sim_firmware/services.h"
#include "tests/sim_firmware/variables.h"

namespace sim {

class machine;
using hook = std::function<void(machine&)>;

struct cpu_state {
  uint32_t cpsr = 0x600001D3;   // supervisor mode, IRQ, FIQ and aborts masked
  uint32_t sctlr = 0x30C5187D;  // MMU and caches on
  uint32_t hsctlr = 0x30C50818;
  uint32_t id_mmfr0 = 0x10201105;  // VMSA support 5: long descriptors
};

class scenario {
 public:
  scenario();
  // No memory at all: add every region yourself (pool blocks need some RAM).
  static scenario without_memory();

  // Memory, in the order the memory map is to list it. RAM is conventional
  // memory backed by host memory (see host_memory.h for where it may lie);
  // a region is a descriptor only and must not be touched.
  scenario& ram(uint64_t start, uint64_t bytes, uint64_t attributes = default_ram_attributes);
  scenario& region(uint32_t type, uint64_t start, uint64_t pages,
                   uint64_t attributes = default_ram_attributes);
  scenario& descriptor_size(uint32_t bytes);
  scenario& descriptor_version(uint32_t version);

  // Consoles.
  scenario& key(char16_t unicode, uint16_t scan_code = 0, uint64_t at_microseconds = 0);
  scenario& no_console_input();

  // The loaded image: load options as UTF-16 text with its NUL counted, or
  // as raw bytes; the handle of the device it was loaded from.
  scenario& load_options(const std::u16string& text);
  scenario& load_option_bytes(std::vector<uint8_t> bytes);
  scenario& image_device(const std::string& handle);

  // Handles, named; created in the order they are first named. The image's
  // handle is "image", the consoles' are "console_in" and "console_out".
  scenario& protocol(const std::string& handle, const EFI_GUID& guid, void* interface);
  scenario& device_path(const std::string& handle, std::vector<uint8_t> path);

  // Configuration tables installed by the firmware: a table the test owns,
  // or a copy of bytes in a firmware pool block (which the code under test
  // may take over and free).
  scenario& config_table(const EFI_GUID& guid, void* table);
  scenario& config_table_bytes(const EFI_GUID& guid, std::vector<uint8_t> bytes,
                               uint32_t pool_type = EfiACPIReclaimMemory);
  scenario& config_table_capacity(size_t entries);

  scenario& variable(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes,
                     std::vector<uint8_t> data, bool write_protected = false);

  scenario& cpu(const cpu_state& state);
  // The kernel sizes recorded in the image under test (payload_sizes.h).
  scenario& payload(const payload_sizes& sizes);
  // The memory-attribute protocol over the pages it maps
  // (memory_attributes.h); absent unless set up.
  scenario& memory_attributes(memory_attribute_setup setup);

  // A PCI device with the PCI I/O protocol on its own handle (pci_io.h);
  // devices keep the order in which they are named.
  scenario& pci_device(const pci_device_setup& device);

  // Measurement protocols, absent unless set up: EFI_TCG2_PROTOCOL (tcg2.h)
  // and EFI_CC_MEASUREMENT_PROTOCOL (cc_measurement.h), with their event
  // logs and final-events tables.
  scenario& tcg2(measurement_setup setup = {});
  scenario& cc_measurement(cc_setup setup = {});

  // A graphics output device on the handle (graphics_output.h); and
  // EFI_RNG_PROTOCOL (rng.h), absent unless set up.
  scenario& graphics_output(const std::string& handle, graphics_output_setup setup);
  scenario& rng(rng_setup setup = {});

  // Files: a volume with the simple file system protocol on the handle
  // (file_system.h); a file a loader offers through the load-file-2 protocol
  // on the handle, with that device path (load_file2.h); the
  // device-path-from-text protocol, knowing these node texts
  // (device_path_text.h), absent unless set up.
  scenario& volume(const std::string& handle, volume_setup setup);
  scenario& load_file2(const std::string& handle, load_file2_setup setup);
  scenario& device_path_from_text(std::vector<device_path_text> known = {});

  // Failure injection: calls nth to nth + times - 1 (counting from 1) of the
  // service answer status and do nothing else.
  scenario& fail(service which, uint32_t nth, EFI_STATUS status, uint32_t times = 1);
  // Runs action just before call nth of the service (before any failure).
  scenario& before(service which, uint32_t nth, hook action);
  // The firmware changes its memory map, and with it the map key, just before
  // call nth of the service: it takes a page of boot services data for
  // itself, as an event handler might.
  scenario& map_change(service which, uint32_t nth);

 private:
  friend class machine;

  struct handle_step {
    std::string handle;
    EFI_GUID guid;
    void* interface;
    std::vector<uint8_t> path;  // a device path when not empty
  };
  struct table_step {
    EFI_GUID guid;
    void* table;
    std::vector<uint8_t> bytes;  // copied into a pool block when table is null
    uint32_t pool_type;
  };
  struct fault {
    service which;
    uint32_t first;
    uint32_t last;
    EFI_STATUS status;
  };
  struct hook_step {
    service which;
    uint32_t nth;
    hook action;
  };

  std::vector<sim::region> regions_;
  uint32_t descriptor_size_ = 48;
  uint32_t descriptor_version_ = EFI_MEMORY_DESCRIPTOR_VERSION;
  std::vector<scripted_key> keys_;
  bool console_input_ = true;
  bool has_load_options_ = false;
  std::vector<uint8_t> load_options_;
  std::string image_device_;
  std::vector<handle_step> handle_steps_;
  std::vector<table_step> tables_;
  size_t table_capacity_ = 64;
  std::vector<sim::variable> variables_;
  cpu_state cpu_;
  payload_sizes payload_;
  std::optional<memory_attribute_setup> memory_attributes_;
  std::vector<pci_device_setup> pci_devices_;
  std::optional<measurement_setup> tcg2_;
  std::optional<cc_setup> cc_measurement_;
  std::vector<std::pair<std::string, graphics_output_setup>> graphics_outputs_;
  std::optional<rng_setup> rng_;
  std::vector<std::pair<std::string, volume_setup>> volumes_;
  std::vector<std::pair<std::string, load_file2_setup>> load_files_;
  std::optional<std::vector<device_path_text>> device_path_texts_;
  std::vector<fault> faults_;
  std::vector<hook_step> hooks_;
};

}  // namespace sim

#endif
