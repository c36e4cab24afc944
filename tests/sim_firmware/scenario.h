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
#include <string>
#include <vector>

#include "efi_memory.h"
#include "efi_types.h"
#include "tests/sim_firmware/console.h"
#include "tests/sim_firmware/memory.h"
#include "tests/sim_firmware/services.h"
#include "tests/sim_firmware/variables.h"

namespace sim {

class machine;
using hook = std::function<void(machine&)>;

struct cpu_state {
  uint32_t cpsr = 0x600001D3;      // supervisor mode, IRQ, FIQ and aborts masked
  uint32_t sctlr = 0x30C5187D;     // MMU and caches on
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

  // Failure injection: calls nth to nth + times - 1 (counting from 1) of the
  // service answer status and do nothing else.
  scenario& fail(service which, uint32_t nth, EFI_STATUS status, uint32_t times = 1);
  // Runs action just before call nth of the service (before any failure).
  scenario& before(service which, uint32_t nth, hook action);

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
  std::vector<fault> faults_;
  std::vector<hook_step> hooks_;
};

}  // namespace sim

#endif
