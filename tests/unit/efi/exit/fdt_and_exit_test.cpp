// The last steps of the UEFI path: the tree handed to the kernel with its
// memory-map properties filled in from the final map, the exit from boot
// services, the runtime virtual map, the CPU-state record and the call of
// efi_handoff_entry; and what each failure reports, returns and releases.
#include "efi/exit/fdt_and_exit.h"

#include <gtest/gtest.h>
#include <libfdt.h>

#include <algorithm>
#include <cstring>

#include "efi/cmdline/options.h"
#include "efi/memory/memory_map.h"
#include "efi/security/cpu_state.h"
#include "efi_guids.h"
#include "tests/unit/efi/boot_fixture.h"
#include "tests/unit/efi/stub_machine.h"

namespace {

using boot_fixture::at;
using boot_fixture::number;
using sim::service;

// Runs build_fdt_and_exit on simulated firmware and checks what the kernel receives: the tree, the
// published memory map, the runtime virtual map and the CPU-state record. The fixture's run first
// calls check_cpu_and_record_state, which installs the record the exit later completes, and then
// captures the handoff. Tests hook or fail a numbered firmware call and read the results back
// through the configuration tables. The parameterized failures share one body, which allows just
// the CPU-state record and, once ExitBootServices was called, the final map to remain.
constexpr uint32_t kernel_address = 0x40408000;
// The EFI_MEMORY_RUNTIME bit marks memory the firmware still needs after the exit. The tests pick
// out runtime descriptors by this bit, not by their type.
constexpr uint64_t runtime_attributes = sim::default_ram_attributes | EFI_MEMORY_RUNTIME;
constexpr const char* failed_tail =
    "EFI stub: ERROR: Failed to update FDT and exit boot services\n";

// Firmware with runtime code beside the system table's runtime data block.
sim::scenario firmware() {
  // With the system table's data this makes at least two runtime regions, which the virtual map
  // test counts on.
  return sim::scenario().region(EfiRuntimeServicesCode, 0xB0000000, 16, runtime_attributes);
}

// The tree has a marker node and one memory reservation, by which a test can tell whether its
// contents were carried over. Truncation drops bytes from the end while the header keeps the full
// size, so a value of 8 gives a file 8 bytes shorter than it claims.
std::vector<uint8_t> tree_bytes(uint32_t truncate_by = 0) {
  boot_fixture::tree t;
  t.node("/", "from_file").reservation(0x40000000, 0x1000).pack();
  const auto* first = static_cast<const uint8_t*>(t.data());
  return {first, first + t.size() - truncate_by};
}

// Gives null while no map is published, so a caller that is not sure of a successful exit has to
// check it.
const memory_map_record* published_map(const sim::machine& m) {
  return static_cast<const memory_map_record*>(m.config_table(memory_map_table_guid));
}

std::vector<EFI_MEMORY_DESCRIPTOR> descriptors_of(const memory_map_record* record) {
  std::vector<EFI_MEMORY_DESCRIPTOR> result;
  // Steps by the record's entry_size, not by sizeof d: the simulated firmware uses entries of 48
  // bytes, while the structure has 40, so the second descriptor starts at offset 48.
  for (uint32_t offset = 0; offset < record->map_bytes; offset += record->entry_size) {
    EFI_MEMORY_DESCRIPTOR d;
    // The descriptors begin directly behind the record's header, at record + 1. Copying the bytes
    // makes no demand on their alignment.
    memcpy(&d, reinterpret_cast<const uint8_t*>(record + 1) + offset, sizeof d);
    result.push_back(d);
  }
  return result;
}

class fdt_and_exit : public ::testing::Test {
 protected:
  void SetUp() override { boot_fixture::reset_stub_options(); }
  void TearDown() override { boot_fixture::reset_stub_options(); }

  // The CPU check that the boot sequence runs first, then the call.
  std::optional<boot_fixture::handoff> run(stub_machine& m, const char* cmdline,
                                           EFI_STATUS* status = nullptr) {
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and so cannot
    // stand in a function that has a result. The check also takes the first pool allocation, which
    // the numbered failures below have to count.
    EXPECT_EQ(check_cpu_and_record_state(), EFI_SUCCESS);
    return boot_fixture::run_to_handoff([&] {
      const EFI_STATUS s =
          build_fdt_and_exit(m.image_handle(), m.loaded_image(), kernel_address, cmdline);
      // Reached when build_fdt_and_exit returns, which is how the failure cases get their status;
      // the successful tests leave the pointer null.
      if (status != nullptr) *status = s;
    });
  }
};

TEST_F(fdt_and_exit, enters_the_kernel_with_the_tree_after_boot_services) {
  stub_machine m{firmware()};
  const auto handoff = run(m, "console=ttyAMA0");
  ASSERT_TRUE(handoff) << boot_fixture::console_ascii(m);
  EXPECT_EQ(handoff->kernel_address, kernel_address);
  EXPECT_TRUE(handoff->boot_services_ended);
  const void* fdt = at(handoff->fdt_address);
  EXPECT_EQ(handoff->fdt_size, fdt_totalsize(fdt));
  // Still packed: the in-place update changed neither layout nor size.
  EXPECT_EQ(fdt_totalsize(fdt), fdt_off_dt_strings(fdt) + fdt_size_dt_strings(fdt));
  EXPECT_EQ(boot_fixture::property(fdt, "/chosen", "bootargs"),
            (std::vector<uint8_t>{'c', 'o', 'n', 's', 'o', 'l', 'e', '=', 't', 't', 'y', 'A', 'M',
                                  'A', '0', 0}));
  EXPECT_TRUE(m.misuse().empty()) << m.misuse().front();
  EXPECT_EQ(boot_fixture::console_ascii(m),
            "EFI stub: Entering in SVC mode with MMU enabled\n"
            "EFI stub: Generating empty DTB\nEFI stub: Exiting boot services...\n");
}

TEST_F(fdt_and_exit, exit_callback_fills_the_properties_in_place) {
  // The tree as it stands just before ExitBootServices: the 2 MiB buffer.
  uint32_t size_before_exit = 0;
  std::vector<uint8_t> mmap_start_before_exit;
  // The hook writes to both locals by reference, so they are declared before the machine and
  // outlive it.
  stub_machine m{firmware().before(service::exit_boot_services, 1, [&](sim::machine& mm) {
    for (const sim::allocation& a : mm.memory().allocations(sim::owner::stub)) {
      // The tree's buffer is recognized by its size of 2 MiB; the stub's other blocks are passed
      // over.
      if (a.bytes != 0x200000) continue;
      size_before_exit = fdt_totalsize(at(static_cast<uint32_t>(a.start)));
      mmap_start_before_exit = *boot_fixture::property(at(static_cast<uint32_t>(a.start)),
                                                       "/chosen", "quarn,uefi-mmap-start");
    }
  })};
  const auto handoff = run(m, "quiet");
  ASSERT_TRUE(handoff);
  // Equal sizes mean that nothing was added to the tree or resized between the hook and the
  // handoff, when the firmware's allocator is no longer available.
  EXPECT_EQ(handoff->fdt_size, size_before_exit);
  // Already the final value then, no longer the placeholder.
  EXPECT_NE(mmap_start_before_exit, std::vector<uint8_t>(8, 0xFF));
  // The property names the first descriptor, not the record: the header's size is added to the
  // record's address.
  EXPECT_EQ(boot_fixture::big_endian(mmap_start_before_exit),
            reinterpret_cast<uintptr_t>(published_map(m)) + sizeof(memory_map_record));
}

TEST_F(fdt_and_exit, memory_map_properties_name_the_published_final_map) {
  stub_machine m{firmware()};
  const auto handoff = run(m, "");
  ASSERT_TRUE(handoff);
  const void* fdt = at(handoff->fdt_address);
  const memory_map_record* map = published_map(m);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(number(fdt, "/chosen", "quarn,uefi-mmap-start"),
            reinterpret_cast<uintptr_t>(map) + sizeof(memory_map_record));
  EXPECT_EQ(number(fdt, "/chosen", "quarn,uefi-mmap-size"), map->map_bytes);
  EXPECT_EQ(number(fdt, "/chosen", "quarn,uefi-mmap-desc-size"), map->entry_size);
  EXPECT_EQ(number(fdt, "/chosen", "quarn,uefi-mmap-desc-ver"), map->entry_version);
  EXPECT_EQ(map->entry_size, 48u);
  // The map the kernel reads is the machine's at the exit: it holds the tree.
  const auto final = descriptors_of(map);
  // The tree's buffer must be allocated before the final map is read, or the map would list its
  // memory as free. NumberOfPages counts 4096-byte pages, and the end of the range is exclusive.
  EXPECT_TRUE(std::any_of(final.begin(), final.end(), [&](const EFI_MEMORY_DESCRIPTOR& d) {
    return d.Type == EfiLoaderData && d.PhysicalStart <= handoff->fdt_address &&
           handoff->fdt_address < d.PhysicalStart + d.NumberOfPages * 4096;
  }));
}

TEST_F(fdt_and_exit, runtime_regions_get_the_virtual_map_the_firmware_accepted) {
  stub_machine m{firmware()};
  ASSERT_TRUE(run(m, ""));
  ASSERT_TRUE(m.virtual_mode());
  const auto final = descriptors_of(published_map(m));
  size_t runtime = 0;
  for (const EFI_MEMORY_DESCRIPTOR& d : final) {
    if ((d.Attribute & EFI_MEMORY_RUNTIME) == 0) continue;
    ++runtime;
    EXPECT_GE(d.VirtualStart, 0x20000000u);
    // Matched by physical start, because the published map lists every region while the virtual
    // map has only the runtime ones, so positions do not correspond.
    const auto given =
        std::find_if(m.virtual_map().begin(), m.virtual_map().end(),
                     [&](const auto& v) { return v.PhysicalStart == d.PhysicalStart; });
    ASSERT_NE(given, m.virtual_map().end());
    EXPECT_EQ(given->VirtualStart, d.VirtualStart);
  }
  // The loop shows that each runtime region was given to the firmware; equal counts add that no
  // other region was.
  EXPECT_EQ(runtime, m.virtual_map().size());
  // Without a lower bound, a map that had lost its runtime regions would pass the loop unchecked.
  EXPECT_GE(runtime, 2u);
}

TEST_F(fdt_and_exit, failed_virtual_map_marks_every_runtime_region_and_still_boots) {
  stub_machine m{firmware().fail(service::set_virtual_address_map, 1, EFI_INVALID_PARAMETER)};
  ASSERT_TRUE(run(m, ""));
  for (const EFI_MEMORY_DESCRIPTOR& d : descriptors_of(published_map(m))) {
    if ((d.Attribute & EFI_MEMORY_RUNTIME) != 0) {
      // All ones stand for a runtime region without a virtual address. The other branch keeps the
      // mark off ordinary memory, so filling the whole map with it would fail.
      EXPECT_EQ(d.VirtualStart, ~uint64_t{0}) << std::hex << d.PhysicalStart;
    } else {
      EXPECT_NE(d.VirtualStart, ~uint64_t{0}) << std::hex << d.PhysicalStart;
    }
  }
  // The refused call is not reported: the text is the same as for a boot in which it succeeds.
  EXPECT_EQ(boot_fixture::console_ascii(m),
            "EFI stub: Entering in SVC mode with MMU enabled\n"
            "EFI stub: Generating empty DTB\nEFI stub: Exiting boot services...\n");
}

TEST_F(fdt_and_exit, novamap_makes_no_runtime_list_and_no_virtual_map) {
  stub_machine m{firmware()};
  // Set after SetUp has reset the options, and directly rather than through a command line, since
  // this fixture does not run the option parser.
  novamap_flag = 1;
  ASSERT_TRUE(run(m, ""));
  EXPECT_EQ(m.calls(service::set_virtual_address_map), 0u);
  for (const EFI_MEMORY_DESCRIPTOR& d : descriptors_of(published_map(m))) {
    // With the option the addresses stay one to one, unlike the all-ones mark left by a refused
    // SetVirtualAddressMap.
    if ((d.Attribute & EFI_MEMORY_RUNTIME) != 0) EXPECT_EQ(d.VirtualStart, d.PhysicalStart);
  }
  // Only the CPU-state record and the published map are pool blocks.
  size_t pool_blocks = 0;
  for (const sim::allocation& a : m.memory().allocations(sim::owner::stub)) {
    // The comparison adds 1 for a pool block and 0 for a page block, such as the tree's.
    pool_blocks += a.what == sim::allocation::kind::pool;
  }
  // A list of runtime regions would show up as a third block.
  EXPECT_EQ(pool_blocks, 2u);
}

TEST_F(fdt_and_exit, cpu_state_is_recorded_after_the_virtual_map) {
  sim::cpu_state cpu;
  stub_machine m{
      firmware().cpu(cpu).before(service::set_virtual_address_map, 1, [](sim::machine& mm) {
        // The hook changes the machine's registers just before SetVirtualAddressMap, while the
        // local cpu keeps the first values. The entry fields must therefore match cpu, from the
        // check in run, and the exit fields the values set here.
        mm.cpu().cpsr = 0x600001D3 | 0x100;  // seen only by a record made after the call
        mm.cpu().sctlr = 0x00C51878;
      })};
  ASSERT_TRUE(run(m, ""));
  const auto* record = static_cast<const cpu_state_record*>(m.config_table(cpu_state_table_guid));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->entry_cpsr, cpu.cpsr);
  EXPECT_EQ(record->entry_sctlr, cpu.sctlr);
  EXPECT_EQ(record->exit_cpsr, 0x600001D3u | 0x100);
  EXPECT_EQ(record->exit_sctlr, 0x00C51878u);
}

TEST_F(fdt_and_exit, changed_map_at_the_exit_is_read_again_into_the_tree) {
  // The map changes during the first ExitBootServices, so the key passed with it is stale and the
  // firmware refuses the call. The stub has to read the map again and repeat the call, which makes
  // two.
  stub_machine m{firmware().map_change(service::exit_boot_services, 1)};
  const auto handoff = run(m, "");
  ASSERT_TRUE(handoff);
  EXPECT_EQ(m.calls(service::exit_boot_services), 2u);
  const memory_map_record* map = published_map(m);
  // The tree must carry the size of the map that ended boot services, not the one written for the
  // first attempt.
  EXPECT_EQ(number(at(handoff->fdt_address), "/chosen", "quarn,uefi-mmap-size"), map->map_bytes);
  EXPECT_EQ(handoff->fdt_size, fdt_totalsize(at(handoff->fdt_address)));
}

TEST_F(fdt_and_exit, firmware_tree_is_the_source_and_stays_as_it_was) {
  const std::vector<uint8_t> firmware_tree = tree_bytes();
  stub_machine m{firmware().config_table_bytes(EFI_DTB_TABLE_GUID, firmware_tree)};
  const auto handoff = run(m, "");
  ASSERT_TRUE(handoff);
  // The marker node exists only in the firmware's tree, so finding it shows that the new tree was
  // built from that one and not from an empty one.
  EXPECT_GE(fdt_path_offset(at(handoff->fdt_address), "/from_file"), 0);
  // tree_bytes made one reservation, and the tree for the kernel must have none: the entries are
  // dropped from the copy.
  EXPECT_EQ(fdt_num_mem_rsv(at(handoff->fdt_address)), 0);
  // The stub works on its own copy, so the firmware's tree must still match byte for byte, its
  // reservation included.
  EXPECT_EQ(memcmp(m.config_table(EFI_DTB_TABLE_GUID), firmware_tree.data(), firmware_tree.size()),
            0);
}

// A failing step: its messages, its status, and what stays with the stub.
struct failure_case {
  const char* name;
  std::function<sim::scenario()> setup;
  const char* cmdline;
  EFI_STATUS status;
  std::string messages;  // the end of the console text
  bool map_kept;         // the published memory map stays (ExitBootServices was called)
};

void PrintTo(const failure_case& c, std::ostream* out) { *out << c.name; }

class fdt_and_exit_failure : public fdt_and_exit,
                             public ::testing::WithParamInterface<failure_case> {};

TEST_P(fdt_and_exit_failure, reports_returns_and_frees_its_own) {
  const failure_case& c = GetParam();
  // Failing call numbers count from here and include the CPU check in run. Its record takes pool
  // allocation 1, so the case for the runtime list fails number 2.
  stub_machine m{c.setup()};
  EFI_STATUS status = EFI_SUCCESS;
  EXPECT_FALSE(run(m, c.cmdline, &status));
  EXPECT_EQ(status, c.status);
  const std::string console = boot_fixture::console_ascii(m);
  // A console shorter than the expected text would make the unsigned start position below wrap.
  ASSERT_GE(console.size(), c.messages.size()) << console;
  EXPECT_EQ(console.substr(console.size() - c.messages.size()), c.messages) << console;

  // Left: the CPU-state record of the check, and the final map once
  // ExitBootServices has been called.
  sim::leftovers left = m.left_behind();
  // The record comes from the check in run, before build_fdt_and_exit starts, so it outlasts every
  // failure of the latter.
  std::vector<const void*> kept = {m.config_table(cpu_state_table_guid)};
  if (c.map_kept) kept.push_back(published_map(m));
  // Equal counts, with each kept block found below, leave no room for a forgotten tree buffer,
  // runtime list or file.
  ASSERT_EQ(left.allocations.size(), kept.size()) << left;
  for (const void* block : kept) {
    // A missing table gives null, which is ruled out before its address is searched for.
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(std::any_of(left.allocations.begin(), left.allocations.end(), [&](const auto& a) {
      return a.start == reinterpret_cast<uintptr_t>(block);
    })) << left;
  }
  // Each kept block belongs to one installed table, so a table left pointing to freed memory would
  // raise this count.
  EXPECT_EQ(left.tables.size(), kept.size()) << left;
  EXPECT_TRUE(m.misuse().empty()) << m.misuse().front();
}

sim::scenario with_file(const std::vector<uint8_t>& contents) {
  // The file lies on the device the image is loaded from, which is where dtb= is looked up. The
  // volume's path starts with a backslash, the option's does not.
  return firmware()
      .image_device("disk")
      .volume("disk", {{}, {{u"\\board.dtb", contents}}})
      .load_options(u"dtb=board.dtb");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, fdt_and_exit_failure,
    ::testing::Values(
        failure_case{"memory_map_probe_fails",
                     [] { return firmware().fail(service::get_memory_map, 1, EFI_DEVICE_ERROR); }, "",
                     EFI_LOAD_ERROR,
                     std::string("EFI stub: ERROR: Unable to retrieve UEFI memory map.\n") + failed_tail,
                     false},
        failure_case{"runtime_list_allocation_fails",
                     [] { return firmware().fail(service::allocate_pool, 2, EFI_OUT_OF_RESOURCES); },
                     "", EFI_OUT_OF_RESOURCES,
                     std::string("EFI stub: ERROR: Unable to retrieve UEFI memory map.\n") + failed_tail,
                     false},
        failure_case{"dtb_file_missing",
                     [] { return firmware().image_device("disk").volume("disk", {}).load_options(
                              u"dtb=board.dtb"); },
                     "dtb=board.dtb", EFI_LOAD_ERROR,
                     std::string("EFI stub: ERROR: Failed to load device tree!\n") + failed_tail, false},
        failure_case{"tree_buffer_allocation_fails",
                     [] { return firmware().fail(service::allocate_pages, 1, EFI_OUT_OF_RESOURCES); },
                     "", EFI_LOAD_ERROR,
                     std::string("EFI stub: Exiting boot services...\n"
                                 "EFI stub: ERROR: Unable to allocate memory for new device tree.\n") +
                         failed_tail,
                     false},
        failure_case{"dtb_file_truncated", [] { return with_file(tree_bytes(8)); }, "dtb=board.dtb",
                     EFI_LOAD_ERROR,
                     std::string("EFI stub: Using DTB from command line\n"
                                 "EFI stub: Exiting boot services...\n"
                                 "EFI stub: ERROR: Truncated device tree! foo!\n"
                                 "EFI stub: ERROR: Unable to construct new device tree.\n") +
                         failed_tail,
                     false},
        failure_case{"final_map_cannot_be_read",
                     [] { return firmware().fail(service::get_memory_map, 3, EFI_DEVICE_ERROR); }, "",
                     EFI_LOAD_ERROR,
                     std::string("EFI stub: ERROR: Exit boot services failed.\n") + failed_tail, false},
        failure_case{"exit_refused",
                     [] { return firmware().fail(service::exit_boot_services, 1, EFI_DEVICE_ERROR); },
                     "", EFI_LOAD_ERROR,
                     std::string("EFI stub: Exiting boot services...\n"
                                 "EFI stub: ERROR: Exit boot services failed.\n") +
                         failed_tail,
                     true}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(fdt_and_exit, failure_with_the_firmware_tree_leaves_its_table_valid) {
  const std::vector<uint8_t> firmware_tree = tree_bytes();
  // Fails the exit after the tree was built from the firmware's, so the cleanup runs while the
  // stub has used both its own buffer and a tree it does not own.
  stub_machine m{firmware()
                     .config_table_bytes(EFI_DTB_TABLE_GUID, firmware_tree)
                     .fail(service::exit_boot_services, 1, EFI_DEVICE_ERROR)};
  EXPECT_FALSE(run(m, ""));
  const void* table = m.config_table(EFI_DTB_TABLE_GUID);
  ASSERT_NE(table, nullptr);
  // The cleanup may free only the stub's copy; the firmware's tree must remain installed and
  // unchanged for whatever runs after the failed boot.
  EXPECT_EQ(memcmp(table, firmware_tree.data(), firmware_tree.size()), 0);
  EXPECT_TRUE(m.left_behind().removed_tables.empty());
}

}  // namespace
