// The UEFI entry point and the boot sequence: every stopping step with its
// message, its status and what it leaves, the order in which the sequence
// publishes its records, and whole boots from stub_entry to the call of
// efi_handoff_entry.
#include "efi/entry/stub_entry.h"

#include <gtest/gtest.h>
#include <libfdt.h>

#include <algorithm>
#include <cstring>

#include "efi/cmdline/initrd.h"
#include "efi/entry/boot_sequence.h"
#include "efi/entry/system_table.h"
#include "efi/graphics/framebuffer.h"
#include "efi/security/cpu_state.h"
#include "efi_guids.h"
#include "efi_measurement.h"
#include "tests/sim_firmware/device_path.h"
#include "tests/unit/efi/boot_fixture.h"
#include "tests/unit/efi/stub_machine.h"

namespace {

using boot_fixture::at;
using sim::service;

// Drives stub_entry on simulated machines and judges a boot by the handoff values, configuration
// tables, console text, allocations and log of service calls. The fixture's boot wraps the entry
// call in run_to_handoff, which yields a handoff when the kernel is entered and nothing when
// stub_entry returns with a status. Scenarios start from everything() or a plainer machine and can
// fail a numbered call of one service. The parameterized stop cases share one body that compares
// status, final messages and leftovers, while single tests cover the order of records and the
// framebuffer's withdrawal.
constexpr uint32_t lpae_missing = 0x10201104;  // ID_MMFR0 with VMSA support 4
constexpr uint32_t mib = 1 << 20;

// One mode of 800 by 600, the size the framebuffer record is later checked against. It is returned
// by value, so a test can alter its copy, as the one with PixelBltOnly does.
sim::graphics_output_setup one_screen() { return {{{800, 600}}, 0, 0x80000000, true}; }

// A SHA-1 event log of one event without data.
sim::measurement_setup sha1_log() {
  sim::event_log log;
  log.format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2;
  log.bytes = std::vector<uint8_t>(32, 0);
  log.last_entry = 0;
  return {{log}, std::nullopt};
}

// Firmware that offers everything the boot sequence publishes a record for.
sim::scenario everything() {
  // The screen, the event log, the initrd file and the random source each lead to one record more.
  // The CPU state, the memory reservation and the memory map are recorded without any of them.
  return sim::scenario()
      .load_options(u"console=ttyAMA0 root=/dev/vda")
      .graphics_output("gop", one_screen())
      .tcg2(sha1_log())
      .load_file2("initrd_loader",
                  {sim::device_path().vendor_media(QUARN_EFI_INITRD_MEDIA_GUID).bytes(),
                   std::vector<uint8_t>(5000, 0x3C)})
      .rng({});
}

// The configuration tables the stub installed, in the order it did.
std::vector<EFI_GUID> stub_tables(sim::machine& m) {
  std::vector<EFI_GUID> guids;
  for (const sim::config_entry& e : m.tables().entries()) {
    // Tables with another owner are skipped, so the result can be compared whole with the list of
    // expected records.
    if (e.by == sim::owner::stub) guids.push_back(e.guid);
  }
  return guids;
}

// Ignores the position, for checks where only the set of tables matters; the order test compares
// index by index instead.
bool has(const std::vector<EFI_GUID>& guids, const EFI_GUID& guid) {
  return std::any_of(guids.begin(), guids.end(),
                     [&](const EFI_GUID& g) { return guid_equal(g, guid); });
}

class stub_entry_test : public ::testing::Test {
 protected:
  // Parsed options live in globals such as novamap_flag and outlast a boot, so one test's command
  // line would otherwise affect the next.
  void SetUp() override { boot_fixture::reset_stub_options(); }
  void TearDown() override { boot_fixture::reset_stub_options(); }

  // An empty result means that stub_entry returned instead of entering the kernel; pass status to
  // learn what it returned, or leave it null when only the handoff matters.
  std::optional<boot_fixture::handoff> boot(stub_machine& m, EFI_STATUS* status = nullptr) {
    return boot_fixture::run_to_handoff([&] {
      const EFI_STATUS s = stub_entry(m.image_handle(), m.system_table());
      if (status != nullptr) *status = s;
    });
  }
};

TEST_F(stub_entry_test, whole_boot_hands_the_kernel_its_address_and_tree) {
  stub_machine m{everything()};
  const auto handoff = boot(m);
  ASSERT_TRUE(handoff) << boot_fixture::console_ascii(m);
  EXPECT_TRUE(handoff->boot_services_ended);
  // The kernel goes 0x8000 above a 2 MiB boundary.
  EXPECT_EQ(handoff->kernel_address % (2 * mib), 0x8000u);
  const void* fdt = at(handoff->fdt_address);
  EXPECT_EQ(handoff->fdt_size, fdt_totalsize(fdt));
  // The UTF-16 load options arrive as single bytes, with the terminating zero counted as part of
  // the property.
  EXPECT_EQ(boot_fixture::property(fdt, "/chosen", "bootargs"),
            (std::vector<uint8_t>{'c', 'o', 'n', 's', 'o', 'l', 'e', '=', 't', 't',
                                  'y', 'A', 'M', 'A', '0', ' ', 'r', 'o', 'o', 't',
                                  '=', '/', 'd', 'e', 'v', '/', 'v', 'd', 'a', 0}));
  EXPECT_EQ(boot_fixture::number(fdt, "/chosen", "quarn,uefi-system-table"),
            reinterpret_cast<uintptr_t>(m.system_table()));
  // front() is evaluated only when the expectation fails, which is just when the list has an
  // element to show.
  EXPECT_TRUE(m.misuse().empty()) << m.misuse().front();
  // The whole text is compared, so an extra message or a changed order fails too: the initrd is
  // loaded and measured before the tree is made.
  EXPECT_EQ(boot_fixture::console_ascii(m),
            "EFI stub: Booting Quarn Kernel...\n"
            "EFI stub: Entering in SVC mode with MMU enabled\n"
            "EFI stub: Loaded initrd from QUARN_EFI_INITRD_MEDIA_GUID device path\n"
            "EFI stub: Measured initrd data into PCR 9\n"
            "EFI stub: Generating empty DTB\n"
            "EFI stub: Exiting boot services...\n");
}

TEST_F(stub_entry_test, kernel_memory_stays_reserved_for_the_kernel) {
  stub_machine m;
  const auto handoff = boot(m);
  ASSERT_TRUE(handoff);
  // The reservation begins 0x5000 below the kernel: for a kernel at 0x40208000 it is 0x40203000,
  // still above the 2 MiB boundary at 0x40200000.
  const uint64_t reserve_addr = handoff->kernel_address - 0x5000;
  uint64_t covered = 0;
  for (const sim::allocation& a : m.memory().allocations(sim::owner::stub)) {
    // The page block may begin below reserve_addr, so only its bytes from that address on are
    // counted. If no block contains the address, covered stays 0 and the check below fails.
    if (a.what == sim::allocation::kind::pages && a.start <= reserve_addr &&
        reserve_addr < a.start + a.bytes) {
      covered = a.start + a.bytes - reserve_addr;
    }
  }
  EXPECT_GE(covered, 32u * mib);
  // The tree lies outside the kernel's memory.
  EXPECT_TRUE(handoff->fdt_address + handoff->fdt_size <= reserve_addr ||
              handoff->fdt_address >= reserve_addr + 32u * mib);
}

TEST_F(stub_entry_test, boot_sequence_publishes_its_records_in_its_order) {
  stub_machine m{everything()};
  ASSERT_TRUE(boot(m)) << boot_fixture::console_ascii(m);
  const std::vector<EFI_GUID> expected = {cpu_state_table_guid,   framebuffer_info_table_guid,
                                          event_log_table_guid,   QUARN_EFI_INITRD_MEDIA_GUID,
                                          random_seed_table_guid, memreserve_entry_table_guid,
                                          memory_map_table_guid};
  const std::vector<EFI_GUID> installed = stub_tables(m);
  // Asserted before the loop, which indexes installed by the length of expected.
  ASSERT_EQ(installed.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(guid_equal(installed[i], expected[i])) << "table " << i;
  }
}

TEST_F(stub_entry_test, runtime_properties_rule_runs_before_the_exit) {
  EFI_RT_PROPERTIES_TABLE properties = {
      EFI_RT_PROPERTIES_TABLE_VERSION, sizeof properties,
      EFI_RT_SUPPORTED_ALL & ~EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP};
  stub_machine m{sim::scenario().config_table(EFI_RT_PROPERTIES_TABLE_GUID, &properties)};
  ASSERT_TRUE(boot(m));
  // The count stays 0 because the rule has set novamap_flag by the time the exit step decides on a
  // virtual map. Run later, the rule would come too late to prevent the call.
  EXPECT_EQ(m.calls(service::set_virtual_address_map), 0u);
}

TEST_F(stub_entry_test, initrd_stays_below_its_limit) {
  stub_machine m{everything()};
  const auto handoff = boot(m);
  ASSERT_TRUE(handoff);
  const auto* initrd =
      static_cast<const initrd_record*>(m.config_table(QUARN_EFI_INITRD_MEDIA_GUID));
  ASSERT_NE(initrd, nullptr);
  // The sum is the first address after the initrd, so it may equal the limit.
  EXPECT_LE(initrd->base + initrd->size, initrd_hard_limit(handoff->kernel_address));
}

struct limit_case {
  uint32_t image_addr;
  uint32_t limit;
};

class initrd_limit : public ::testing::TestWithParam<limit_case> {};

TEST_P(initrd_limit, is_the_kernel_address_rounded_down_to_4_mib_plus_512_mib) {
  EXPECT_EQ(initrd_hard_limit(GetParam().image_addr), GetParam().limit);
}

// 0x407F8000 rounds down to 0x40400000 and gains 0x20000000, giving 0x60400000. 0xDFC08000 still
// fits, at 0xFFC00000, but 0xE0008000 would give 0x100000000, one more than 32 bits hold, so the
// limit becomes 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(cases, initrd_limit,
                         ::testing::Values(limit_case{0x40008000, 0x60000000},
                                           limit_case{0x407F8000, 0x60400000},
                                           limit_case{0xDFC08000, 0xFFC00000},
                                           // Beyond the 32-bit space: the top of it.
                                           limit_case{0xE0008000, 0xFFFFFFFF},
                                           limit_case{0xFFE08000, 0xFFFFFFFF}));

TEST_F(stub_entry_test, quiet_is_parsed_before_the_first_message) {
  stub_machine m{sim::scenario().load_options(u"quiet")};
  ASSERT_TRUE(boot(m));
  EXPECT_EQ(m.console_text(), u"");
}

TEST_F(stub_entry_test, empty_load_options_give_no_bootargs) {
  // Covers two kinds of nothing: no load options at all, and an option block of zero bytes. Both
  // must leave the property out rather than store an empty string.
  for (bool present : {false, true}) {
    // SetUp runs once for the test, not for each pass of the loop.
    boot_fixture::reset_stub_options();
    sim::scenario s;
    if (present) s.load_option_bytes({});
    stub_machine m{s};
    const auto handoff = boot(m);
    ASSERT_TRUE(handoff);
    EXPECT_EQ(boot_fixture::property(at(handoff->fdt_address), "/chosen", "bootargs"),
              std::nullopt);
    EXPECT_NE(boot_fixture::console_ascii(m).find("EFI stub: Booting Quarn Kernel...\n"),
              std::string::npos);
  }
}

TEST_F(stub_entry_test, wrong_signature_is_refused_before_anything_else) {
  stub_machine m;
  // Flipping a single bit spoils the signature and leaves the rest of the table usable, so the
  // refusal can only come from the signature.
  m.system_table()->Hdr.Signature ^= 1;
  ::system_table = nullptr;  // the machine set it; stub_entry must store it itself
  EXPECT_EQ(stub_entry(m.image_handle(), m.system_table()), EFI_INVALID_PARAMETER);
  // The global must hold the table even though the call was refused.
  EXPECT_EQ(::system_table, m.system_table());
  // With a wrong signature the table's pointers cannot be relied on, so the stub may not call a
  // service through it, not even to print an error.
  EXPECT_TRUE(m.call_log().empty());
  EXPECT_EQ(m.console_text(), u"");
  EXPECT_EQ(stub_entry(m.image_handle(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(m.call_log().empty());
}

// A stopping step: its messages, its status, what stays installed.
struct stop_case {
  const char* name;
  // A function, so that the scenario is built when the test runs and not while the suite is being
  // registered.
  std::function<sim::scenario()> setup;
  EFI_STATUS status;
  std::string messages;          // the end of the console text
  std::vector<EFI_GUID> tables;  // the stub's tables that stay installed
};

void PrintTo(const stop_case& c, std::ostream* out) { *out << c.name; }

// Takes boot and the option resets from stub_entry_test. WithParamInterface adds the parameter
// alone; TestWithParam would bring in a second ::testing::Test base.
class stub_entry_stop : public stub_entry_test, public ::testing::WithParamInterface<stop_case> {};

TEST_P(stub_entry_stop, returns_the_status_with_the_message_and_releases_the_rest) {
  const stop_case& c = GetParam();
  stub_machine m{c.setup()};
  EFI_STATUS status = EFI_SUCCESS;
  EXPECT_FALSE(boot(m, &status));
  EXPECT_EQ(status, c.status);
  const std::string console = boot_fixture::console_ascii(m);
  // Guards the subtraction below, which is unsigned and would wrap if the console were shorter
  // than the expected messages.
  ASSERT_GE(console.size(), c.messages.size()) << console;
  // Only the end is compared, because the messages before it depend on how far the boot came.
  EXPECT_EQ(console.substr(console.size() - c.messages.size()), c.messages) << console;

  // Only the records of installed tables are left, and the initrd such a
  // record names: no command line, no kernel reservation, no tree, no
  // framebuffer description.
  const std::vector<EFI_GUID> installed = stub_tables(m);
  // Equal counts together with every expected GUID being found mean the same set of tables,
  // whatever their order.
  EXPECT_EQ(installed.size(), c.tables.size());
  for (const EFI_GUID& guid : c.tables) EXPECT_TRUE(has(installed, guid));
  const auto* initrd =
      static_cast<const initrd_record*>(m.config_table(QUARN_EFI_INITRD_MEDIA_GUID));
  const sim::leftovers left = m.left_behind();
  size_t pool_blocks = 0;
  for (const sim::allocation& a : left.allocations) {
    if (a.what == sim::allocation::kind::pool) {
      ++pool_blocks;
    } else {
      // The initrd is the only page allocation that may remain, and only while its record is
      // installed. Kernel, tree and command line pages must be gone.
      EXPECT_TRUE(initrd != nullptr && a.start == initrd->base) << left;
    }
  }
  // Each installed record is one pool block, so the last case leaves six blocks for its six
  // tables. One block more would be a leak.
  EXPECT_EQ(pool_blocks, c.tables.size()) << left;
  EXPECT_TRUE(m.misuse().empty()) << m.misuse().front();
}

const std::string failed_exit =
    "EFI stub: ERROR: Exit boot services failed.\n"
    "EFI stub: ERROR: Failed to update FDT and exit boot services\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, stub_entry_stop,
    ::testing::Values(
        stop_case{"loaded_image_missing",
                  [] { return sim::scenario().fail(service::handle_protocol, 1, EFI_UNSUPPORTED); },
                  EFI_UNSUPPORTED, "EFI stub: ERROR: Failed to get loaded image protocol\n", {}},
        stop_case{"no_buffer_for_the_command_line",
                  [] { return sim::scenario().fail(service::allocate_pool, 1, EFI_OUT_OF_RESOURCES); },
                  EFI_OUT_OF_RESOURCES,
                  "EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n", {}},
        stop_case{"option_parser_fails",
                  [] {
                    // Allocation 1 holds the command line, as the case above shows. Number 2 comes
                    // while options are parsed, so its failure brings the parser's message.
                    return sim::scenario().load_options(u"quiet").fail(service::allocate_pool, 2,
                                                                         EFI_OUT_OF_RESOURCES);
                  },
                  EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to parse options\n", {}},
        stop_case{"no_room_for_the_kernel",
                  [] { return sim::scenario::without_memory().ram(0x40000000, 32 * mib); },
                  EFI_NOT_FOUND,
                  "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\n"
                  "EFI stub: ERROR: Failed to relocate kernel\n",
                  {}},
        stop_case{"processor_without_long_descriptors",
                  [] {
                    sim::cpu_state cpu;
                    // Only this register differs from the simulated processor's defaults, so the
                    // boot stops at the long-descriptor check and not for another reason.
                    cpu.id_mmfr0 = lpae_missing;
                    return sim::scenario().cpu(cpu);
                  },
                  EFI_UNSUPPORTED, "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\n",
                  {}},
        stop_case{"exit_fails_after_everything_was_published",
                  [] { return everything().fail(service::exit_boot_services, 1, EFI_DEVICE_ERROR); },
                  EFI_LOAD_ERROR, failed_exit,
                  // The framebuffer description is withdrawn; the others stay,
                  // the final map too, since ExitBootServices was called.
                  {cpu_state_table_guid, event_log_table_guid, QUARN_EFI_INITRD_MEDIA_GUID,
                   random_seed_table_guid, memreserve_entry_table_guid, memory_map_table_guid}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(stub_entry_test, failed_boot_withdraws_the_framebuffer_before_freeing_the_kernel) {
  stub_machine m{everything().fail(service::exit_boot_services, 1, EFI_DEVICE_ERROR)};
  ASSERT_FALSE(boot(m));
  const std::vector<service>& log = m.call_log();
  // UEFI removes a configuration table through the same service, called with a null table, so the
  // last such call in this failed boot is the framebuffer's withdrawal.
  const auto last_install =
      std::find(log.rbegin(), log.rend(), service::install_configuration_table);
  const auto last_free_pages = std::find(log.rbegin(), log.rend(), service::free_pages);
  ASSERT_NE(last_install, log.rend());
  ASSERT_NE(last_free_pages, log.rend());
  // Distances are counted from the end of the log, so the greater one belongs to the earlier call:
  // with the withdrawal second to last and the freeing last, 1 > 0 holds.
  EXPECT_GT(last_install - log.rbegin(), last_free_pages - log.rbegin())
      << "the framebuffer table must be withdrawn before the reservation is freed";
  EXPECT_EQ(m.config_table(framebuffer_info_table_guid), nullptr);
}

TEST_F(stub_entry_test, failed_builtin_parse_skips_the_second_parse) {
  stub_machine m{sim::scenario().fail(service::allocate_pool, 2, EFI_OUT_OF_RESOURCES)};
  EXPECT_EQ(stub_entry(m.image_handle(), m.system_table()), EFI_OUT_OF_RESOURCES);
  // The refused allocation, number 2, is also the last: nothing more is asked of the pool once the
  // first parse has failed.
  EXPECT_EQ(m.calls(service::allocate_pool), 2u);
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

TEST_F(stub_entry_test, graphics_without_a_usable_mode_leaves_no_framebuffer) {
  sim::graphics_output_setup blt_only = one_screen();
  // In UEFI a PixelBltOnly mode offers no linear framebuffer, so there is no memory a record could
  // describe. The boot itself must still succeed.
  blt_only.modes[0].pixel_format = PixelBltOnly;
  stub_machine m{sim::scenario().graphics_output("gop", blt_only)};
  ASSERT_TRUE(boot(m));
  EXPECT_EQ(m.config_table(framebuffer_info_table_guid), nullptr);
  // Shows that graphics output was looked for, so the missing table is due to the mode and not to
  // a skipped step.
  EXPECT_GE(m.calls(service::locate_handle), 1u);
}

TEST_F(stub_entry_test, usable_graphics_leave_an_installed_framebuffer) {
  stub_machine m{sim::scenario().graphics_output("gop", one_screen())};
  ASSERT_TRUE(boot(m));
  const auto* fb =
      static_cast<const framebuffer_info*>(m.config_table(framebuffer_info_table_guid));
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(fb->width, 800);
  EXPECT_EQ(fb->height, 600);
}

}  // namespace
