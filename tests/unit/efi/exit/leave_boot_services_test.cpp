// Leaving boot services: the final map published as a configuration table
// and through the device tree's memory-map properties, the runtime list that
// SetVirtualAddressMap accepts, the one retry when the map key is stale, and
// what every failure leaves allocated and installed.
#include "efi/exit/leave_boot_services.h"

#include <gtest/gtest.h>
#include <libfdt.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "efi/cmdline/options.h"
#include "efi/exit/fdt_memory_map.h"
#include "efi/exit/runtime_map.h"
#include "efi/kernel_tables.h"
#include "tests/unit/efi/stub_machine.h"

namespace {

using sim::service;

// Takes a simulated machine through the exit from boot services and compares what the stub left
// behind with what the machine itself recorded. A test sets up the machine and usually a
// device_tree, lets prepare() allocate the runtime list while boot services still run, and passes
// on the exit_context, which carries the list, the tree pointer and later the final map. Success
// and tree errors use update_fdt_memory_map as the callback; the failure table and the DMA test
// use scripted_callback, whose answers and call count are globals. expect_record_kept checks
// ownership once an exit was tried.
constexpr uint64_t runtime_attributes = sim::default_ram_attributes | EFI_MEMORY_RUNTIME;

// Firmware with runtime regions of its own besides the system table's block,
// and a region that is not runtime memory between them.
sim::scenario with_runtime_regions() {
  // 512 pages of 4 KiB from 0xB0000000 end at 0xB0200000, where the memory-mapped region begins.
  // The last region starts at 0xB0401000, off a 64 KiB boundary, so the rule that virtual
  // addresses keep the low 16 bits is tried with a value other than zero, 0x1000.
  return sim::scenario()
      .region(EfiRuntimeServicesCode, 0xB0000000, 512, runtime_attributes)
      .region(EfiMemoryMappedIO, 0xB0200000, 16, EFI_MEMORY_UC)
      .region(EfiRuntimeServicesData, 0xB0401000, 3, runtime_attributes);
}

struct chosen_property {
  const char* name;
  int length;
};

// The final values are written over these without resizing, so the lengths are part of the
// contract: the failure cases below drop a property or change its length to break it.
const std::vector<chosen_property> mmap_placeholders = {{"quarn,uefi-mmap-start", 8},
                                                        {"quarn,uefi-mmap-size", 4},
                                                        {"quarn,uefi-mmap-desc-size", 4},
                                                        {"quarn,uefi-mmap-desc-ver", 4}};

// A packed tree as the stub builds it before leaving boot services: /chosen
// with "bootargs" and all-ones placeholders, and a node after it.
class device_tree {
 public:
  // No value builds a tree without a /chosen node, which is not the same as an empty list: that
  // would give the node with "bootargs" alone.
  explicit device_tree(std::optional<std::vector<chosen_property>> chosen = mmap_placeholders)
      : storage_(512) {
    void* tree = data();
    // The 512 eight-byte words of storage_ are exactly the 4096 bytes libfdt may use here.
    EXPECT_EQ(fdt_create_empty_tree(tree, 4096), 0);
    if (chosen) {
      // The offset stays valid through the loop, because adding properties inside a node does not
      // move the node's own start.
      const int node = fdt_add_subnode(tree, 0, "chosen");
      EXPECT_GE(node, 0);
      EXPECT_EQ(fdt_setprop_string(tree, node, "bootargs", "console=ttyAMA0"), 0);
      for (const chosen_property& p : *chosen) {
        const std::vector<uint8_t> ones(p.length, 0xFF);
        EXPECT_EQ(fdt_setprop(tree, node, p.name, ones.data(), p.length), 0);
      }
    }
    EXPECT_GE(fdt_add_subnode(tree, 0, "memory@40000000"), 0);
    // Packing leaves no free space, so a property could not grow afterwards; the tests rely on
    // this when they expect an unchanged size.
    EXPECT_EQ(fdt_pack(tree), 0);
  }

  void* data() { return storage_.data(); }
  uint32_t size() const { return fdt_totalsize(storage_.data()); }
  std::vector<uint8_t> bytes() const {
    const auto* first = reinterpret_cast<const uint8_t*>(storage_.data());
    return {first, first + size()};
  }

  // A missing /chosen, a missing property and one of length zero all come back as an empty vector.
  // The value is copied, so it outlives later edits of the tree.
  std::vector<uint8_t> property(const char* name) const {
    const int node = fdt_path_offset(storage_.data(), "/chosen");
    int length = 0;
    const auto* value = static_cast<const uint8_t*>(
        node < 0 ? nullptr : fdt_getprop(storage_.data(), node, name, &length));
    if (value == nullptr) return {};
    return {value, value + length};
  }
  // A big-endian number of the property's length (0 when it is missing).
  uint64_t number(const char* name) const {
    uint64_t value = 0;
    // Each step shifts the earlier bytes up by one: 0, 0, 0, 0x30 gives 48.
    for (uint8_t byte : property(name)) value = value << 8 | byte;
    return value;
  }

  // The placeholders back in place of whatever values were written.
  void restore_placeholders() {
    const int node = fdt_path_offset(data(), "/chosen");
    for (const chosen_property& p : mmap_placeholders) {
      const std::vector<uint8_t> ones(p.length, 0xFF);
      // libfdt refuses an in-place write of another length, so this also checks that the update
      // kept the lengths.
      EXPECT_EQ(fdt_setprop_inplace(data(), node, p.name, ones.data(), p.length), 0);
    }
  }

 private:
  std::vector<uint64_t> storage_;  // 8-byte aligned, as libfdt wants it
};

// Descriptors follow the record's header, entry_size bytes apart. The step must come from the
// record, since firmware may use entries larger than the struct: with 48-byte entries, index 2
// starts 96 bytes after the header, where a step of sizeof d would read from the middle of an
// entry.
EFI_MEMORY_DESCRIPTOR descriptor(const memory_map_record* record, uint32_t index) {
  EFI_MEMORY_DESCRIPTOR d;
  memcpy(&d, reinterpret_cast<const uint8_t*>(record + 1) + index * record->entry_size, sizeof d);
  return d;
}

std::vector<EFI_MEMORY_DESCRIPTOR> record_descriptors(const memory_map_record* record) {
  std::vector<EFI_MEMORY_DESCRIPTOR> result;
  for (uint32_t i = 0; i < record->map_bytes / record->entry_size; ++i) {
    result.push_back(descriptor(record, i));
  }
  return result;
}

// A service that was never called yields the length of the log, which is later than any real call,
// so a test that expects it to come first fails.
size_t first_call(const sim::machine& m, service which) {
  const std::vector<service>& log = m.call_log();
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i] == which) return i;
  }
  return log.size();
}

// What the stub holds once the exit kept the record: the record, installed,
// and the caller's runtime list, if any.
void expect_record_kept(const sim::machine& m, const exit_context& context) {
  const sim::leftovers left = m.left_behind();
  std::vector<uintptr_t> blocks;
  for (const sim::allocation& a : left.allocations) blocks.push_back(a.start);
  std::vector<uintptr_t> expected = {reinterpret_cast<uintptr_t>(context.final_map)};
  // The list belongs to the caller, so the exit must leave it allocated; under novamap there is
  // none.
  if (context.runtime_desc_list != nullptr) {
    expected.push_back(reinterpret_cast<uintptr_t>(context.runtime_desc_list));
  }
  // Equal counts and the search for each expected block together mean exactly these blocks, in
  // whatever order the machine lists them.
  EXPECT_EQ(blocks.size(), expected.size()) << left;
  for (uintptr_t block : expected) {
    EXPECT_NE(std::find(blocks.begin(), blocks.end(), block), blocks.end()) << left;
  }
  // The type decides whether the record survives: after the exit an operating system may reuse
  // loader data as free memory, whereas ACPI reclaim memory is kept until it chooses to give it
  // up.
  EXPECT_EQ(m.memory().pool_block(context.final_map)->type, EfiACPIReclaimMemory);
  ASSERT_EQ(left.tables.size(), 1u) << left;
  EXPECT_TRUE(guid_equal(left.tables[0].guid, memory_map_table_guid));
  EXPECT_EQ(left.tables[0].table, context.final_map);
}

class leave_boot_services_test : public ::testing::Test {
 protected:
  void TearDown() override {
    // These flags are globals, so a value set by one test would otherwise change the next.
    novamap_flag = 0;
    pci_dma_disable_flag = 0;
  }

  // The context as the stub prepares it: the runtime list unless novamap,
  // and the tree.
  exit_context prepare(device_tree& tree) {
    exit_context context{};
    // Reads the flag at this point, so a test for novamap has to set it before calling prepare().
    // The zeroed context then keeps a null list and a size of 0.
    if (!novamap_flag) {
      uint32_t descriptor_size = 0;
      uint32_t descriptor_version = 0;
      EXPECT_EQ(alloc_runtime_map(&context.runtime_desc_list, &descriptor_size, &descriptor_version,
                                  &context.runtime_list_bytes),
                EFI_SUCCESS);
      // Kept for the SetVirtualAddressMap call, which must be given the firmware's own descriptor
      // size and version.
      probed_size_ = descriptor_size;
      probed_version_ = descriptor_version;
    }
    // Only a pointer is stored, so the tree has to outlive the context.
    context.new_fdt = tree.data();
    return context;
  }

  uint32_t probed_size_ = 0;
  uint32_t probed_version_ = 0;
};

TEST_F(leave_boot_services_test, publishes_the_final_map_and_ends_boot_services) {
  stub_machine m{with_runtime_regions()};
  device_tree tree;
  const uint32_t tree_size = tree.size();
  exit_context context = prepare(tree);

  ASSERT_EQ(leave_boot_services(m.image_handle(), &context, update_fdt_memory_map), EFI_SUCCESS);

  EXPECT_TRUE(m.boot_services_ended());
  // Nothing may follow a successful exit, since boot services are gone by then.
  EXPECT_EQ(m.call_log().back(), service::exit_boot_services);
  EXPECT_TRUE(m.misuse().empty());

  // One record, through the configuration table and through the tree.
  const memory_map_record* record = context.final_map;
  ASSERT_NE(record, nullptr);
  expect_record_kept(m, context);
  // The tree points at the first descriptor, behind the record's 24-byte header, while the
  // configuration table points at the record itself.
  EXPECT_EQ(tree.number("quarn,uefi-mmap-start"), reinterpret_cast<uintptr_t>(record) + 24);
  EXPECT_EQ(tree.number("quarn,uefi-mmap-size"), record->map_bytes);
  EXPECT_EQ(tree.number("quarn,uefi-mmap-desc-size"), 48u);
  EXPECT_EQ(tree.number("quarn,uefi-mmap-desc-ver"), EFI_MEMORY_DESCRIPTOR_VERSION);
  // Compared with the machine's own map, so a descriptor lost or added on the way would show.
  EXPECT_EQ(record->map_bytes, m.memory_map().size() * 48);
  EXPECT_EQ(tree.size(), tree_size);

  // Only the four values changed.
  tree.restore_placeholders();
  // A newly built tree has the same bytes, so with the placeholders restored a change anywhere
  // else makes the two differ.
  EXPECT_EQ(tree.bytes(), device_tree().bytes());

  // SetVirtualAddressMap, as the stub calls it next, takes the list whole.
  ASSERT_EQ(context.runtime_count, 3u);  // the system table's block and the scenario's two
  // Called after the exit, which is allowed because it is a runtime service. The size is made of
  // firmware-sized entries: 3 * 48 = 144 bytes.
  EXPECT_EQ(
      runtime_services()->SetVirtualAddressMap(context.runtime_count * probed_size_, probed_size_,
                                               probed_version_, context.runtime_desc_list),
      EFI_SUCCESS);
  std::vector<uint64_t> mapped;
  for (const EFI_MEMORY_DESCRIPTOR& d : m.virtual_map()) mapped.push_back(d.VirtualStart);
  // Runtime regions from runtime_virtual_base upward in map order, apart,
  // each keeping the low 16 bits of its physical address.
  std::vector<uint64_t> published;
  // free_from is the end of the previous region. The next one, rounded down to 64 KiB, must not
  // start below it, so no two regions share a 64 KiB page. For example, 3 pages at physical
  // 0xB0401000 placed in the slot at S run from S + 0x1000 to S + 0x4000, and the next region can
  // begin in the slot at S + 0x10000 at the earliest.
  uint64_t free_from = runtime_virtual_base;
  for (const EFI_MEMORY_DESCRIPTOR& d : record_descriptors(record)) {
    if ((d.Attribute & EFI_MEMORY_RUNTIME) == 0) {
      EXPECT_EQ(d.VirtualStart, 0u) << "not runtime memory: left as the firmware gave it";
      continue;
    }
    published.push_back(d.VirtualStart);
    EXPECT_EQ(d.VirtualStart % 0x10000, d.PhysicalStart % 0x10000);
    EXPECT_GE(d.VirtualStart & ~uint64_t{0xFFFF}, free_from);
    free_from = d.VirtualStart + d.NumberOfPages * 4096;
  }
  // The first region lies in the first 64 KiB slot, so no address space is skipped at the base.
  EXPECT_LT(published.front(), runtime_virtual_base + 0x10000);
  // The list given to the firmware and the map given to the kernel must agree, or the kernel would
  // call runtime services at addresses the firmware did not move to.
  EXPECT_EQ(mapped, published);
}

TEST_F(leave_boot_services_test, stale_map_key_reads_the_map_again_and_exits_once_more) {
  // The map changes at the first ExitBootServices call, so the key read before it no longer fits
  // and the call is refused.
  stub_machine m{with_runtime_regions().map_change(service::exit_boot_services, 1)};
  device_tree tree;
  exit_context context = prepare(tree);
  const uint32_t tree_size = tree.size();

  ASSERT_EQ(leave_boot_services(m.image_handle(), &context, update_fdt_memory_map), EFI_SUCCESS);

  EXPECT_TRUE(m.boot_services_ended());
  EXPECT_EQ(m.calls(service::exit_boot_services), 2u);
  EXPECT_TRUE(m.misuse().empty());
  // The same record, read again from its whole capacity: the firmware's page
  // added a descriptor.
  const memory_map_record* record = context.final_map;
  expect_record_kept(m, context);
  const std::vector<EFI_MEMORY_DESCRIPTOR> map = m.memory_map();
  EXPECT_EQ(record->map_bytes, map.size() * 48);
  // The key stored in the record must be the one from the second read; the first key is what made
  // the exit fail.
  EXPECT_EQ(record->exit_key, m.memory().map_key());
  EXPECT_EQ(tree.number("quarn,uefi-mmap-size"), record->map_bytes);
  EXPECT_EQ(tree.size(), tree_size);
  // The runtime list was built again from the start, not appended to.
  EXPECT_EQ(context.runtime_count, 3u);
  // The first region is back at the base plus its low 16 bits. A second pass that went on from
  // where the first one ended would place it higher.
  EXPECT_EQ(context.runtime_desc_list[0].VirtualStart,
            runtime_virtual_base + context.runtime_desc_list[0].PhysicalStart % 0x10000);
}

TEST_F(leave_boot_services_test, novamap_maps_runtime_memory_one_to_one_without_a_list) {
  // Set before prepare(), which then allocates no runtime list.
  novamap_flag = 1;
  stub_machine m{with_runtime_regions()};
  device_tree tree;
  exit_context context = prepare(tree);

  ASSERT_EQ(leave_boot_services(m.image_handle(), &context, update_fdt_memory_map), EFI_SUCCESS);

  EXPECT_EQ(context.runtime_count, 0u);
  EXPECT_EQ(context.runtime_desc_list, nullptr);
  size_t runtime = 0;
  for (const EFI_MEMORY_DESCRIPTOR& d : record_descriptors(context.final_map)) {
    const bool is_runtime = (d.Attribute & EFI_MEMORY_RUNTIME) != 0;
    // Virtual equals physical for runtime memory, so the firmware needs no SetVirtualAddressMap
    // call; other regions keep 0.
    EXPECT_EQ(d.VirtualStart, is_runtime ? d.PhysicalStart : 0u);
    runtime += is_runtime;
  }
  EXPECT_EQ(runtime, 3u);
  expect_record_kept(m, context);
}

// A callback that answers from a script (EFI_SUCCESS once it runs out).
std::vector<EFI_STATUS> callback_answers;
// Both the index of the next answer and the number of calls the tests compare. It is a global
// because the callback receives only the record and the context.
size_t callback_calls = 0;

EFI_STATUS scripted_callback(memory_map_record* record, exit_context* context) {
  // Stored even when the answer will be a failure, so the tests can tell whether
  // leave_boot_services clears the pointer again when it withdraws the record.
  context->final_map = record;
  // With the answers EFI_SUCCESS and EFI_LOAD_ERROR, the first call succeeds, the second fails,
  // and a third would succeed again.
  const EFI_STATUS answer =
      callback_calls < callback_answers.size() ? callback_answers[callback_calls] : EFI_SUCCESS;
  ++callback_calls;
  return answer;
}

struct exit_failure_case {
  const char* name;
  std::function<void(sim::scenario&)> firmware;
  std::vector<EFI_STATUS> answers;
  EFI_STATUS expected;
  bool record_kept;  // allocated and installed; otherwise nothing is left
  uint32_t exits;    // ExitBootServices calls
  size_t callbacks;
};

class leave_boot_services_failure : public leave_boot_services_test,
                                    public ::testing::WithParamInterface<exit_failure_case> {
 protected:
  void TearDown() override {
    // The override hides the base version, so that one is called explicitly to reset the option
    // flags as well.
    leave_boot_services_test::TearDown();
    callback_answers.clear();
    callback_calls = 0;
  }
};

TEST_P(leave_boot_services_failure, leaves_the_record_as_the_step_demands) {
  const exit_failure_case& c = GetParam();
  sim::scenario setup;
  // The case adds its faults before the machine is made from the scenario.
  c.firmware(setup);
  stub_machine m{setup};
  callback_answers = c.answers;
  // No tree and no runtime list: scripted_callback needs neither, so the record is the only block
  // that can be left.
  exit_context context{};

  EXPECT_EQ(leave_boot_services(m.image_handle(), &context, scripted_callback), c.expected);

  EXPECT_FALSE(m.boot_services_ended());
  EXPECT_EQ(m.calls(service::exit_boot_services), c.exits);
  EXPECT_EQ(callback_calls, c.callbacks);
  EXPECT_TRUE(m.misuse().empty());
  // In the table the record is kept exactly where ExitBootServices was called at least once. After
  // that first call UEFI permits only memory allocation services and another exit attempt, so the
  // table can no longer be uninstalled, and freeing a record that is still installed would leave
  // it dangling. Before that call the exit can undo both.
  if (c.record_kept) {
    expect_record_kept(m, context);
  } else {
    EXPECT_TRUE(sim::nothing_left_behind(m));
    EXPECT_EQ(context.final_map, nullptr);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, leave_boot_services_failure,
    ::testing::Values(
        exit_failure_case{"size_probe_fails",
                          [](sim::scenario& s) {
                            // The first GetMemoryMap call only asks for the size. Its failure is
                            // reported as EFI_LOAD_ERROR, not with the firmware's own status.
                            s.fail(service::get_memory_map, 1, EFI_DEVICE_ERROR);
                          },
                          {}, EFI_LOAD_ERROR, false, 0, 0},
        exit_failure_case{"map_read_fails",
                          [](sim::scenario& s) {
                            // The second call reads the map into the record, and here the
                            // firmware's status is passed on.
                            s.fail(service::get_memory_map, 2, EFI_DEVICE_ERROR);
                          },
                          {}, EFI_DEVICE_ERROR, false, 0, 0},
        exit_failure_case{"callback_fails", [](sim::scenario&) {}, {EFI_LOAD_ERROR},
                          EFI_LOAD_ERROR, false, 0, 1},
        exit_failure_case{"exit_fails_with_another_status",
                          [](sim::scenario& s) {
                            // Only a stale key is worth a retry, so another status ends the
                            // attempt after one exit call.
                            s.fail(service::exit_boot_services, 1, EFI_DEVICE_ERROR);
                          },
                          {}, EFI_DEVICE_ERROR, true, 1, 1},
        exit_failure_case{"map_read_of_the_retry_fails",
                          [](sim::scenario& s) {
                            // Call 3 is already the read of the retry: the size is not probed
                            // again, because the record's existing buffer is reused. The failure
                            // comes before the second callback and the second exit, so both counts
                            // stay at 1.
                            s.map_change(service::exit_boot_services, 1)
                                .fail(service::get_memory_map, 3, EFI_DEVICE_ERROR);
                          },
                          {}, EFI_DEVICE_ERROR, true, 1, 1},
        exit_failure_case{"callback_of_the_retry_fails",
                          [](sim::scenario& s) { s.map_change(service::exit_boot_services, 1); },
                          {EFI_SUCCESS, EFI_LOAD_ERROR}, EFI_LOAD_ERROR, true, 1, 2},
        exit_failure_case{"second_exit_fails",
                          [](sim::scenario& s) {
                            s.map_change(service::exit_boot_services, 1)
                                .fail(service::exit_boot_services, 2, EFI_DEVICE_ERROR);
                          },
                          {}, EFI_DEVICE_ERROR, true, 2, 2},
        exit_failure_case{"map_key_stale_twice",
                          [](sim::scenario& s) {
                            // The new key is stale as well. There is no third attempt, and the
                            // status of the second one is returned.
                            s.map_change(service::exit_boot_services, 1)
                                .map_change(service::exit_boot_services, 2);
                          },
                          {}, EFI_INVALID_PARAMETER, true, 2, 2}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct tree_failure_case {
  const char* name;
  std::optional<std::vector<chosen_property>> chosen;
  std::vector<const char*> written;  // properties that got their final values
};

class update_fdt_memory_map_failure : public leave_boot_services_test,
                                      public ::testing::WithParamInterface<tree_failure_case> {};

TEST_P(update_fdt_memory_map_failure, fails_before_exit_and_withdraws_the_record) {
  const tree_failure_case& c = GetParam();
  stub_machine m{with_runtime_regions()};
  device_tree tree(c.chosen);
  exit_context context = prepare(tree);
  // Remembered before the exit, to check afterwards that the block left over is this very one.
  const EFI_MEMORY_DESCRIPTOR* list = context.runtime_desc_list;

  // The callback fails before the first ExitBootServices call, while boot services may still be
  // used freely, so the record can be uninstalled and freed.
  EXPECT_EQ(leave_boot_services(m.image_handle(), &context, update_fdt_memory_map), EFI_LOAD_ERROR);

  EXPECT_EQ(m.calls(service::exit_boot_services), 0u);
  EXPECT_EQ(m.config_table(memory_map_table_guid), nullptr);
  EXPECT_EQ(context.final_map, nullptr);
  // Only the runtime list, the caller's, is left.
  const sim::leftovers left = m.left_behind();
  ASSERT_EQ(left.allocations.size(), 1u) << left;
  EXPECT_EQ(left.allocations[0].start, reinterpret_cast<uintptr_t>(list));
  EXPECT_TRUE(left.tables.empty());
  EXPECT_TRUE(m.misuse().empty());
  // The properties are written in the order start, size, descriptor size, version, and the first
  // failure stops the rest. Earlier values are not taken back: with a version of the wrong length,
  // the three before it are already final. A missing property would also fail this check, since an
  // empty value equals an empty vector.
  for (const char* name : c.written) {
    const std::vector<uint8_t> value = tree.property(name);
    EXPECT_NE(value, std::vector<uint8_t>(value.size(), 0xFF)) << name;
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, update_fdt_memory_map_failure,
    ::testing::Values(
        tree_failure_case{"no_chosen_node", std::nullopt, {}},
        tree_failure_case{"mmap_size_missing",
                          std::vector<chosen_property>{{"quarn,uefi-mmap-start", 8},
                                                       {"quarn,uefi-mmap-desc-size", 4},
                                                       {"quarn,uefi-mmap-desc-ver", 4}},
                          {"quarn,uefi-mmap-start"}},
        tree_failure_case{"desc_ver_of_another_length",
                          std::vector<chosen_property>{{"quarn,uefi-mmap-start", 8},
                                                       {"quarn,uefi-mmap-size", 4},
                                                       {"quarn,uefi-mmap-desc-size", 4},
                                                       {"quarn,uefi-mmap-desc-ver", 8}},
                          {"quarn,uefi-mmap-start", "quarn,uefi-mmap-size",
                           "quarn,uefi-mmap-desc-size"}},
        tree_failure_case{"mmap_start_of_32_bits",
                          std::vector<chosen_property>{{"quarn,uefi-mmap-start", 4},
                                                       {"quarn,uefi-mmap-size", 4},
                                                       {"quarn,uefi-mmap-desc-size", 4},
                                                       {"quarn,uefi-mmap-desc-ver", 4}},
                          {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(leave_boot_services_test, runtime_list_without_room_fails_the_exit) {
  stub_machine m{with_runtime_regions()};
  device_tree tree;
  exit_context context = prepare(tree);
  // Room for 96 bytes, while three regions need 3 * 48 = 144. The list must be refused before the
  // exit instead of being cut short or written past its end.
  context.runtime_list_bytes = 2 * 48;  // three runtime regions in the map

  EXPECT_EQ(leave_boot_services(m.image_handle(), &context, update_fdt_memory_map), EFI_LOAD_ERROR);

  EXPECT_EQ(m.calls(service::exit_boot_services), 0u);
  EXPECT_EQ(m.config_table(memory_map_table_guid), nullptr);
}

TEST_F(leave_boot_services_test, pci_dma_is_stopped_only_on_request_and_before_the_final_map) {
  for (const uint8_t flag : {0, 1}) {
    SCOPED_TRACE(flag);
    pci_dma_disable_flag = flag;
    stub_machine m{sim::scenario().pci_device({.handle = "nic", .bus = 1, .class_code = 0x0200})};
    exit_context context{};

    ASSERT_EQ(leave_boot_services(m.image_handle(), &context, scripted_callback), EFI_SUCCESS);

    if (flag == 0) {
      // Without the request the stub does not even search for PCI devices.
      EXPECT_EQ(m.calls(service::locate_handle), 0u);
      EXPECT_EQ(m.calls(service::disconnect_controller), 0u);
    } else {
      ASSERT_EQ(m.handles().disconnect_calls().size(), 1u);
      // Disconnecting a driver can allocate or free memory, which would make the map key stale, so
      // it has to come before even the first size probe.
      EXPECT_LT(first_call(m, service::disconnect_controller),
                first_call(m, service::get_memory_map));
    }
    EXPECT_TRUE(m.misuse().empty());
    // The machine is new in each round but this counter is a global, and the fixture used here
    // does not reset it.
    callback_calls = 0;
  }
}

}  // namespace
