/*
 * Builds a simulated UEFI firmware from a scenario and then stands in front of its services while
 * a test runs. The constructor lays out RAM, tables and handles in a fixed order, because later
 * steps write into what earlier ones made, and registers the machine in one global pointer that
 * current() reads. During a run enter() decides whether a service proceeds, while
 * exit_boot_services() and set_virtual_address_map() move the machine from boot to runtime and on
 * to virtual mode. Afterwards left_behind() reports what the code under test still owns, told
 * apart from the firmware's own resources by an owner mark.
 */
#include "tests/sim_firmware/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "efi_guids.h"

namespace sim {

namespace {

// Null unless a fully built machine exists. Access is not synchronised, so machines and service
// calls belong on one thread.
machine* current_machine = nullptr;

// Static storage, so the pointer placed in the system table outlives the machine. The cast there
// drops const, but the text must not be written.
const CHAR16 firmware_vendor[] = u"Quarn simulated firmware";
// Major version in the upper 16 bits, ten times the minor version in the lower: (2 << 16) | 70 is
// 0x20046, UEFI 2.7.
constexpr uint32_t uefi_revision = (2 << 16) | 70;

// Next multiple of unit, by integer division: 20 with unit 8 gives 27 / 8 * 8 = 24, and an exact
// multiple stays as it is. unit must not be 0, and value + unit - 1 must fit in 64 bits.
uint64_t round_up(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

std::string guid_text(const EFI_GUID& g) {
  // The text form takes 32 hex digits, 4 dashes and the terminator, 37 bytes in all.
  char text[40];
  snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2,
           g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
           g.Data4[6], g.Data4[7]);
  return text;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const leftovers& left) {
  if (left.empty()) return out << "nothing left behind";
  for (const allocation& a : left.allocations) {
    // Only the address is hexadecimal; std::dec resets the stream, which would otherwise print the
    // next sizes and counts in hex.
    out << (a.what == allocation::kind::pool ? "pool block of " : "pages: ") << a.bytes
        << " bytes of memory type " << a.type << " at 0x" << std::hex << a.start << std::dec
        << "\n";
  }
  for (const config_entry& e : left.tables) out << "table installed: " << guid_text(e.guid) << "\n";
  for (const EFI_GUID& g : left.removed_tables) out << "table withdrawn: " << guid_text(g) << "\n";
  if (left.events != 0) out << left.events << " events not closed\n";
  if (left.open_files != 0) out << left.open_files << " file handles not closed\n";
  return out;
}

::testing::AssertionResult nothing_left_behind(const machine& m) {
  // One snapshot serves both the verdict and the message, so the two cannot disagree.
  const leftovers left = m.left_behind();
  if (left.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the code under test left behind:\n" << left;
}

// Members are initialised in the order the class declares them, not the order written here.
// misuse_ and clock_ must stay declared ahead of the parts that receive them.
machine::machine(const scenario& setup)
    : setup_(setup),
      memory_(setup.descriptor_size_, setup.descriptor_version_, misuse_),
      events_(clock_, misuse_),
      handles_(misuse_),
      cpu_(setup.cpu_),
      pci_(misuse_),
      files_(misuse_),
      load_files_(misuse_) {
  // A throw here leaves the running machine registered: the destructor does not run for an object
  // whose constructor threw.
  if (current_machine != nullptr) throw std::logic_error("only one simulated machine at a time");
  // Regions come first because the build steps allocate from them. The console must exist before
  // build_handles() publishes its interfaces, and build_tables() must precede everything that uses
  // system_table_ or tables_.
  for (const region& r : setup.regions_) memory_.add_region(r);
  console_.emplace(clock_, events_, setup.keys_);
  build_tables(setup);
  build_handles(setup);
  install_tables(setup);
  build_measurement(setup);
  build_memory_attributes(setup);
  build_files(setup);
  build_graphics_and_rng(setup);
  for (const variable& v : setup.variables_) variables_.add(v);
  // Registered last, so a build step that throws leaves no dangling pointer and the next test can
  // build its own machine. Until this line current() aborts, so the build steps must not go
  // through the service entry points.
  current_machine = this;
}

machine::~machine() {
  if (current_machine == this) current_machine = nullptr;
}

machine& machine::current() {
  if (current_machine == nullptr) {
    // There is no caller to report to: a firmware entry point has no machine on which to log a
    // misuse, so the process ends.
    fprintf(stderr, "sim: a firmware service was called without a machine\n");
    abort();
  }
  return *current_machine;
}

// The system table, the runtime services and the configuration-table array
// lie in one block of runtime services data below 4 GiB, as on a real
// firmware; the boot services table needs no such address.
void machine::build_tables(const scenario& setup) {
  // Rounding both sizes to 8 keeps the structure that follows each of them aligned within the
  // block.
  const uint64_t table_bytes = round_up(sizeof(EFI_SYSTEM_TABLE), 8);
  const uint64_t runtime_bytes = round_up(sizeof(EFI_RUNTIME_SERVICES), 8);
  const uint64_t array_bytes = setup.table_capacity_ * sizeof(EFI_CONFIGURATION_TABLE);
  const uint64_t pages =
      round_up(table_bytes + runtime_bytes + array_bytes, page_bytes) / page_bytes;
  // Simulated physical addresses are host addresses, so the allocator's number can be used
  // directly as a pointer.
  auto* block = reinterpret_cast<uint8_t*>(
      static_cast<uintptr_t>(memory_.allocate_firmware_pages(EfiRuntimeServicesData, pages)));

  // The braces zero the tables before they are filled, so a member nobody sets reads as null or 0.
  system_table_ = new (block) EFI_SYSTEM_TABLE{};
  runtime_services_ = new (block + table_bytes) EFI_RUNTIME_SERVICES{};
  auto* array = reinterpret_cast<EFI_CONFIGURATION_TABLE*>(block + table_bytes + runtime_bytes);

  system_table_->Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, uefi_revision, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  system_table_->FirmwareVendor = const_cast<CHAR16*>(firmware_vendor);
  system_table_->FirmwareRevision = 1;
  system_table_->BootServices = &boot_services_;
  system_table_->RuntimeServices = runtime_services_;

  boot_services_.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, uefi_revision, sizeof(EFI_BOOT_SERVICES), 0,
                        0};
  fill_boot_services(boot_services_);
  runtime_services_->Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, uefi_revision,
                            sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  fill_runtime_services(*runtime_services_);

  tables_.emplace(system_table_, array, setup.table_capacity_);
}

void machine::build_handles(const scenario& setup) {
  image_handle_ = handles_.add("image");

  // Standard output and standard error share one handle and one interface, so text written to
  // either lands in the same console record.
  EFI_HANDLE console_out = handles_.add("console_out");
  handles_.install(console_out, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, console_->output());
  system_table_->ConsoleOutHandle = console_out;
  system_table_->ConOut = console_->output();
  system_table_->StandardErrorHandle = console_out;
  system_table_->StdErr = console_->output();
  // Without console input ConsoleInHandle and ConIn keep the null they got in build_tables().
  if (setup.console_input_) {
    EFI_HANDLE console_in = handles_.add("console_in");
    handles_.install(console_in, EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, console_->input());
    system_table_->ConsoleInHandle = console_in;
    system_table_->ConIn = console_->input();
  }

  loaded_image_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  loaded_image_.SystemTable = system_table_;
  loaded_image_.ImageCodeType = EfiLoaderCode;
  loaded_image_.ImageDataType = EfiLoaderData;
  if (!setup.image_device_.empty()) loaded_image_.DeviceHandle = handles_.add(setup.image_device_);
  // Options that are present but empty are a case of their own: a block of 0 bytes is requested
  // and LoadOptionsSize is 0. With no options at all, LoadOptions stays null.
  if (setup.has_load_options_) {
    void* options = nullptr;
    // Marked as the firmware's, so left_behind() does not charge this block to the code under
    // test.
    memory_.allocate_pool(EfiBootServicesData, setup.load_options_.size(), &options,
                          owner::firmware);
    if (!setup.load_options_.empty()) {
      memcpy(options, setup.load_options_.data(), setup.load_options_.size());
    }
    loaded_image_.LoadOptions = options;
    loaded_image_.LoadOptionsSize = static_cast<uint32_t>(setup.load_options_.size());
  }
  handles_.install(image_handle_, EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded_image_);

  for (const scenario::handle_step& step : setup.handle_steps_) {
    EFI_HANDLE h = handles_.add(step.handle);
    // A step does one of two things: a non-empty path sets the handle's device path, and the
    // step's guid and interface are then ignored.
    if (step.path.empty()) {
      handles_.install(h, step.guid, step.interface);
    } else {
      handles_.set_device_path(h, step.path);
    }
  }
  for (const pci_device_setup& device : setup.pci_devices_) {
    handles_.install(handles_.add(device.handle), EFI_PCI_IO_PROTOCOL_GUID,
                     pci_.add(device).interface());
  }
}

void machine::install_tables(const scenario& setup) {
  for (const scenario::table_step& step : setup.tables_) {
    void* table = step.table;
    // A table pointer given by the scenario is installed as it is, so its memory must stay valid
    // while the machine is used. A null one asks for a pool copy of the step's bytes.
    if (table == nullptr) {
      if (memory_.allocate_pool(step.pool_type, step.bytes.size(), &table, owner::firmware) !=
          EFI_SUCCESS) {
        throw std::runtime_error("no RAM for a configuration table of the scenario");
      }
      if (!step.bytes.empty()) memcpy(table, step.bytes.data(), step.bytes.size());
    }
    if (tables_->install(&step.guid, table, owner::firmware) != EFI_SUCCESS) {
      throw std::runtime_error("too many configuration tables for the scenario's capacity");
    }
  }
}

// The measurement protocols on their own handles, their final-events tables
// after the scenario's tables.
void machine::build_measurement(const scenario& setup) {
  // A missing final_events installs nothing, whereas a present but empty one still installs a
  // table, since place_firmware_bytes() requests at least one byte.
  auto install_final_events = [this](const EFI_GUID& guid, const measurement_setup& s) {
    if (!s.final_events) return;
    void* table = reinterpret_cast<void*>(
        static_cast<uintptr_t>(place_firmware_bytes(memory_, EfiACPIMemoryNVS, *s.final_events)));
    if (tables_->install(&guid, table, owner::firmware) != EFI_SUCCESS) {
      throw std::runtime_error("too many configuration tables for the scenario's capacity");
    }
  };
  if (setup.tcg2_) {
    // The protocol is built in place before its interface is published, because the handle keeps a
    // pointer into the object held by tcg2_.
    tcg2_.emplace(*setup.tcg2_, memory_, misuse_);
    handles_.install(handles_.add("tcg2"), EFI_TCG2_PROTOCOL_GUID, tcg2_->interface());
    install_final_events(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, *setup.tcg2_);
  }
  if (setup.cc_measurement_) {
    cc_measurement_.emplace(*setup.cc_measurement_, memory_, misuse_);
    handles_.install(handles_.add("cc_measurement"), EFI_CC_MEASUREMENT_PROTOCOL_GUID,
                     cc_measurement_->interface());
    install_final_events(EFI_CC_FINAL_EVENTS_TABLE_GUID, *setup.cc_measurement_);
  }
}

void machine::build_memory_attributes(const scenario& setup) {
  if (!setup.memory_attributes_) return;
  memory_attributes_.emplace(*setup.memory_attributes_);
  handles_.install(handles_.add("memory_attribute"), EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID,
                   memory_attributes_->interface());
}

// Volumes and load-file-2 devices on their handles, with their device paths;
// the device-path-from-text protocol on a handle of its own.
void machine::build_files(const scenario& setup) {
  for (const auto& [name, volume] : setup.volumes_) {
    EFI_HANDLE h = handles_.add(name);
    // A volume may lack a device path, but a load-file-2 device below gets its path
    // unconditionally: LoadFile is reached by locating that path.
    if (!volume.device_path.empty()) handles_.set_device_path(h, volume.device_path);
    handles_.install(h, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, files_.add_volume(name, volume));
  }
  for (const auto& [name, loader] : setup.load_files_) {
    EFI_HANDLE h = handles_.add(name);
    handles_.set_device_path(h, loader.device_path);
    handles_.install(h, EFI_LOAD_FILE2_PROTOCOL_GUID, load_files_.add(name, loader).interface());
  }
  if (setup.device_path_texts_) {
    device_path_text_.emplace(*setup.device_path_texts_, memory_);
    handles_.install(handles_.add("device_path_from_text"), EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID,
                     device_path_text_->interface());
  }
}

// Graphics outputs on their handles, after every handle the scenario named;
// the RNG on the handle "rng".
void machine::build_graphics_and_rng(const scenario& setup) {
  for (const auto& [name, device_setup] : setup.graphics_outputs_) {
    graphics_output_device& device = graphics_.add(name, device_setup, memory_);
    EFI_HANDLE h = handles_.add(name);
    handles_.install(h, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, device.interface());
    // Only the marker's presence matters; any non-null interface will do.
    if (device.console_out_device()) handles_.install(h, EFI_CONSOLE_OUT_DEVICE_GUID, &device);
  }
  if (setup.rng_) {
    rng_.emplace(*setup.rng_, misuse_);
    handles_.install(handles_.add("rng"), EFI_RNG_PROTOCOL_GUID, rng_->interface());
  }
}

EFI_HANDLE machine::handle(const std::string& name) const {
  EFI_HANDLE h = handles_.find(name);
  // Throwing makes a misspelt name fail in the test itself instead of passing a null handle on to
  // the code under test.
  if (h == nullptr) throw std::invalid_argument("no handle named " + name);
  return h;
}

leftovers machine::left_behind() const {
  leftovers left;
  // Filtering by owner::stub keeps the firmware's own pool blocks, pages and tables out of the
  // report. Withdrawn firmware tables are asked for separately, since they are no longer among the
  // entries.
  left.allocations = memory_.allocations(owner::stub);
  for (const config_entry& e : tables_->entries()) {
    if (e.by == owner::stub) left.tables.push_back(e);
  }
  left.removed_tables = tables_->removed_firmware_tables();
  left.events = events_.open_events(owner::stub);
  left.open_files = files_.open_handles();
  return left;
}

uint64_t machine::stub_bytes() const {
  uint64_t total = 0;
  for (const allocation& a : memory_.allocations(owner::stub)) total += a.bytes;
  return total;
}

std::u16string machine::console_text() const {
  std::u16string text;
  for (const std::u16string& write : console_->writes()) text += write;
  return text;
}

// More calls than any boot makes: the code under test is looping. Stopping
// here turns that into a failed test instead of an ever-growing call log.
constexpr size_t runaway_call_count = 1000000;

std::optional<EFI_STATUS> machine::enter(service which) {
  // Counts from 1 and includes calls that are refused or made to fail below. The local copy stays
  // right even if a hook calls the same service again and raises the counter.
  const uint32_t nth = ++call_counts_[static_cast<size_t>(which)];
  call_log_.push_back(which);
  if (call_log_.size() > runaway_call_count) {
    std::fprintf(stderr, "simulated firmware: more than %zu service calls, the last %s: stopping\n",
                 runaway_call_count, service_name(which));
    std::abort();
  }
  // Refused calls return before the hooks and faults, so neither takes effect for a boot service
  // once boot services have ended.
  if (boot_services_ended_ && !is_runtime_service(which)) {
    misuse_.add(std::string(service_name(which)) + " called after ExitBootServices");
    return EFI_UNSUPPORTED;
  }
  // Hooks run ahead of the faults, so a hook can change the machine even on a call that then
  // returns an injected status.
  for (const scenario::hook_step& h : setup_.hooks_) {
    if (h.which == which && h.nth == nth) h.action(*this);
  }
  // The range is inclusive and the first matching fault wins: first 2 and last 3 fail the second
  // and third calls and let the fourth through.
  for (const scenario::fault& f : setup_.faults_) {
    if (f.which == which && nth >= f.first && nth <= f.last) return f.status;
  }
  return std::nullopt;
}

EFI_STATUS machine::exit_boot_services(EFI_HANDLE image, UINTN map_key) {
  // A wrong handle is recorded but does not stop the call; only the map key decides the result.
  if (image != image_handle_) misuse_.add("ExitBootServices with a handle other than the image's");
  // The key must match the current memory map. On a mismatch boot services stay available, so the
  // caller can fetch a new map and try again.
  if (map_key != memory_.map_key()) return EFI_INVALID_PARAMETER;
  boot_services_ended_ = true;
  return EFI_SUCCESS;
}

EFI_STATUS machine::set_virtual_address_map(UINTN map_size, UINTN descriptor_size, uint32_t version,
                                            const EFI_MEMORY_DESCRIPTOR* map) {
  // Accepted once, and only after ExitBootServices. A failed attempt changes no state, so it may
  // be repeated.
  if (!boot_services_ended_ || virtual_mode_) return EFI_UNSUPPORTED;
  if (descriptor_size < sizeof(EFI_MEMORY_DESCRIPTOR) || version != memory_.descriptor_version() ||
      (map == nullptr && map_size != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_MEMORY_DESCRIPTOR> given;
  // Steps by the caller's descriptor_size, which may exceed the structure; the check above rules
  // out 0, which would never advance. With a size of 48 and a map of 100 bytes, entries at 0 and
  // 48 are read and the last 4 bytes ignored.
  for (UINTN offset = 0; offset + descriptor_size <= map_size; offset += descriptor_size) {
    EFI_MEMORY_DESCRIPTOR d;
    memcpy(&d, reinterpret_cast<const uint8_t*>(map) + offset, sizeof d);
    given.push_back(d);
  }
  const std::vector<EFI_MEMORY_DESCRIPTOR> current = memory_.descriptors();
  auto runtime_at = [&current](uint64_t start) {
    return std::any_of(current.begin(), current.end(), [start](const EFI_MEMORY_DESCRIPTOR& d) {
      return d.PhysicalStart == start && (d.Attribute & EFI_MEMORY_RUNTIME) != 0;
    });
  };
  // Each entry given must start where a runtime descriptor starts, so passing the whole memory
  // map, boot-time regions included, yields EFI_NOT_FOUND.
  for (const EFI_MEMORY_DESCRIPTOR& d : given) {
    if (!runtime_at(d.PhysicalStart)) return EFI_NOT_FOUND;
  }
  // The reverse check: leaving out a runtime region yields EFI_NO_MAPPING. Both checks compare
  // start addresses only.
  for (const EFI_MEMORY_DESCRIPTOR& d : current) {
    if ((d.Attribute & EFI_MEMORY_RUNTIME) == 0) continue;
    const bool mapped = std::any_of(given.begin(), given.end(), [&d](const auto& g) {
      return g.PhysicalStart == d.PhysicalStart;
    });
    if (!mapped) return EFI_NO_MAPPING;
  }
  virtual_map_ = std::move(given);
  virtual_mode_ = true;
  return EFI_SUCCESS;
}

}  // namespace sim
