/*
 * Collects the description of a simulated firmware as plain data for a machine to be started from.
 * Each setter stores its arguments and returns the same scenario, so calls can be chained. Some
 * setters append to a list and keep the order of the calls, while others replace the previous
 * value. No setter touches a machine; even hooks are only stored here and receive their machine
 * when they run.
 */
#include "tests/sim_firmware/scenario.h"

#include "tests/sim_firmware/machine.h"

namespace sim {

namespace {

constexpr uint64_t default_ram_start = 0x40000000;
// 128 << 20 is 0x8000000 bytes, so the default RAM ends just below 0x48000000.
constexpr uint64_t default_ram_bytes = 128 << 20;

}  // namespace

// The default RAM is an ordinary entry in the region list, so a later call to ram adds a second
// range and does not replace this one.
scenario::scenario() { ram(default_ram_start, default_ram_bytes); }

scenario scenario::without_memory() {
  scenario s;
  s.regions_.clear();
  return s;
}

scenario& scenario::ram(uint64_t start, uint64_t bytes, uint64_t attributes) {
  // The division rounds down, so a trailing part of a page is dropped: with 4 KiB pages, 10000
  // bytes give 2 pages. The final true marks the region as backed by host memory, unlike those
  // added by region.
  regions_.push_back({EfiConventionalMemory, start, bytes / page_bytes, attributes, true});
  return *this;
}

scenario& scenario::region(uint32_t type, uint64_t start, uint64_t pages, uint64_t attributes) {
  regions_.push_back({type, start, pages, attributes, false});
  return *this;
}

scenario& scenario::descriptor_size(uint32_t bytes) {
  descriptor_size_ = bytes;
  return *this;
}

scenario& scenario::descriptor_version(uint32_t version) {
  descriptor_version_ = version;
  return *this;
}

scenario& scenario::key(char16_t unicode, uint16_t scan_code, uint64_t at_microseconds) {
  // Time is kept in units of 100 ns, as UEFI timers count it, so 1000 microseconds are stored as
  // 10000. The scan code comes first in the key, the reverse of the parameter order.
  keys_.push_back({{scan_code, unicode}, at_microseconds * 10});
  return *this;
}

scenario& scenario::no_console_input() {
  console_input_ = false;
  return *this;
}

scenario& scenario::load_options(const std::u16string& text) {
  std::vector<uint8_t> bytes;
  // Appending the NUL before the loop makes it part of the byte count. Each unit is stored low
  // byte first, so the text "A" becomes 41 00 00 00.
  for (char16_t unit : text + u'\0') {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return load_option_bytes(std::move(bytes));
}

scenario& scenario::load_option_bytes(std::vector<uint8_t> bytes) {
  // The flag is separate from the bytes, so that load options of zero length still differ from
  // having none.
  has_load_options_ = true;
  load_options_ = std::move(bytes);
  return *this;
}

scenario& scenario::image_device(const std::string& handle) {
  image_device_ = handle;
  return *this;
}

scenario& scenario::protocol(const std::string& handle, const EFI_GUID& guid, void* interface) {
  handle_steps_.push_back({handle, guid, interface, {}});
  return *this;
}

scenario& scenario::device_path(const std::string& handle, std::vector<uint8_t> path) {
  // The path must not be empty, since a non-empty path is what marks a step as a device path and
  // not a protocol interface.
  handle_steps_.push_back({handle, {}, nullptr, std::move(path)});
  return *this;
}

scenario& scenario::config_table(const EFI_GUID& guid, void* table) {
  tables_.push_back({guid, table, {}, 0});
  return *this;
}

scenario& scenario::config_table_bytes(const EFI_GUID& guid, std::vector<uint8_t> bytes,
                                       uint32_t pool_type) {
  // The null table pointer is what selects the copy of the bytes into a pool block.
  tables_.push_back({guid, nullptr, std::move(bytes), pool_type});
  return *this;
}

scenario& scenario::config_table_capacity(size_t entries) {
  table_capacity_ = entries;
  return *this;
}

scenario& scenario::variable(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes,
                             std::vector<uint8_t> data, bool write_protected) {
  variables_.push_back({name, guid, attributes, std::move(data), write_protected});
  return *this;
}

scenario& scenario::cpu(const cpu_state& state) {
  cpu_ = state;
  return *this;
}

scenario& scenario::tcg2(measurement_setup setup) {
  tcg2_ = std::move(setup);
  return *this;
}

scenario& scenario::cc_measurement(cc_setup setup) {
  cc_measurement_ = std::move(setup);
  return *this;
}

scenario& scenario::graphics_output(const std::string& handle, graphics_output_setup setup) {
  graphics_outputs_.emplace_back(handle, std::move(setup));
  return *this;
}

scenario& scenario::rng(rng_setup setup) {
  rng_ = std::move(setup);
  return *this;
}

scenario& scenario::pci_device(const pci_device_setup& device) {
  pci_devices_.push_back(device);
  return *this;
}

scenario& scenario::payload(const payload_sizes& sizes) {
  payload_ = sizes;
  return *this;
}

scenario& scenario::memory_attributes(memory_attribute_setup setup) {
  memory_attributes_ = std::move(setup);
  return *this;
}

scenario& scenario::volume(const std::string& handle, volume_setup setup) {
  volumes_.emplace_back(handle, std::move(setup));
  return *this;
}

scenario& scenario::load_file2(const std::string& handle, load_file2_setup setup) {
  load_files_.emplace_back(handle, std::move(setup));
  return *this;
}

scenario& scenario::device_path_from_text(std::vector<device_path_text> known) {
  device_path_texts_ = std::move(known);
  return *this;
}

scenario& scenario::fail(service which, uint32_t nth, EFI_STATUS status, uint32_t times) {
  // The last call is stored inclusively: nth 3 with times 2 covers calls 3 and 4. With times 0 the
  // last call lies before the first, so the range is empty.
  faults_.push_back({which, nth, nth + times - 1, status});
  return *this;
}

scenario& scenario::before(service which, uint32_t nth, hook action) {
  hooks_.push_back({which, nth, std::move(action)});
  return *this;
}

scenario& scenario::map_change(service which, uint32_t nth) {
  // The page is taken when the hook runs, not while the scenario is built, so a map key the caller
  // fetched earlier is stale by the time the chosen call is carried out.
  return before(which, nth,
                [](machine& m) { m.memory().allocate_firmware_pages(EfiBootServicesData, 1); });
}

}  // namespace sim
