// check_cpu_and_record_state and record_cpu_state_at_exit: the entry report,
// the long-descriptor check, and the record published for the kernel.
#include <gtest/gtest.h>

#include <string>

#include "efi/kernel_tables.h"
#include "efi/security/cpu_state.h"
#include "tests/sim_firmware/text.h"
#include "tests/unit/efi/console_text.h"
#include "tests/unit/efi/stub_machine.h"

namespace {

using sim::service;

// The three CPSR values differ only in their low five bits, the processor mode: 0x13 for SVC, 0x1A
// for HYP and 0x1F for System.
constexpr uint32_t svc_cpsr = 0x600001D3;
constexpr uint32_t hyp_cpsr = 0x600001DA;
constexpr uint32_t system_cpsr = 0x600001DF;
// Bit 0 of SCTLR enables the MMU, and it is the only bit in which this pair differs.
constexpr uint32_t sctlr_mmu_on = 0x30C5187D;
constexpr uint32_t sctlr_mmu_off = 0x30C5187C;
// This pair differs in bit 0 and in two further bits, so the reported MMU state has to come from
// bit 0 alone and not from comparing whole values.
constexpr uint32_t hsctlr_mmu_on = 0x30C5181D;
constexpr uint32_t hsctlr_mmu_off = 0x30C50818;
constexpr uint32_t lpae = 0x10201105;  // VMSA support 5

// The last argument defaults to a processor that passes the long-descriptor check, so only tests
// of that check need to give it.
sim::cpu_state processor(uint32_t cpsr, uint32_t sctlr, uint32_t hsctlr, uint32_t id_mmfr0 = lpae) {
  return {cpsr, sctlr, hsctlr, id_mmfr0};
}

// Null means that no table with this GUID is installed. Otherwise the pointer leads into the
// memory of the machine and must not be used after the machine is gone.
const cpu_state_record* published(const sim::machine& m) {
  return static_cast<const cpu_state_record*>(m.config_table(cpu_state_table_guid));
}

struct entry_case {
  const char* name;
  sim::cpu_state cpu;
  std::string message;
  // The value expected in the record, which is SCTLR or HSCTLR depending on the mode.
  uint32_t entry_sctlr;
};

class cpu_entry : public ::testing::TestWithParam<entry_case> {};

TEST_P(cpu_entry, is_reported_and_recorded) {
  const entry_case& c = GetParam();
  // The machine must exist before the check runs, since the function takes no arguments and gets
  // the processor state and the firmware from it.
  stub_machine m{sim::scenario().cpu(c.cpu)};

  ASSERT_EQ(check_cpu_and_record_state(), EFI_SUCCESS);

  // The whole console text is compared, so an additional message would fail the test as well.
  EXPECT_EQ(sim::readable(m.console_text()), on_console(c.message));
  const cpu_state_record* record = published(m);
  // The lines below read through the pointer, so the test has to stop here when it is null.
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->entry_cpsr, c.cpu.cpsr);
  EXPECT_EQ(record->entry_sctlr, c.entry_sctlr);
  // The exit pair is not written yet (the simulated pool is filled with 0xAF).
  EXPECT_EQ(record->exit_cpsr, 0xAFAFAFAFu);
  EXPECT_EQ(record->exit_sctlr, 0xAFAFAFAFu);
  // The record is all that the check holds.
  const sim::leftovers left = m.left_behind();
  ASSERT_EQ(left.allocations.size(), 1u);
  EXPECT_EQ(left.allocations[0].what, sim::allocation::kind::pool);
  EXPECT_EQ(left.allocations[0].type, EfiLoaderData);
  // Four fields of 4 bytes: CPSR and SCTLR at entry, and the same pair at exit.
  EXPECT_EQ(left.allocations[0].bytes, 16u);
  ASSERT_EQ(left.tables.size(), 1u);
  EXPECT_TRUE(guid_equal(left.tables[0].guid, cpu_state_table_guid));
}

// Each case gives SCTLR and HSCTLR opposite MMU bits. Reading the wrong one would therefore change
// both the message and the recorded value.
INSTANTIATE_TEST_SUITE_P(
    cases, cpu_entry,
    ::testing::Values(
        entry_case{"supervisor_mmu_on", processor(svc_cpsr, sctlr_mmu_on, hsctlr_mmu_off),
                   "EFI stub: Entering in SVC mode with MMU enabled\n", sctlr_mmu_on},
        entry_case{"supervisor_mmu_off", processor(svc_cpsr, sctlr_mmu_off, hsctlr_mmu_on),
                   "EFI stub: Entering in SVC mode with MMU disabled\n", sctlr_mmu_off},
        // In HYP mode HSCTLR counts, whatever SCTLR holds.
        entry_case{"hyp_mmu_off", processor(hyp_cpsr, sctlr_mmu_on, hsctlr_mmu_off),
                   "EFI stub: Entering in HYP mode with MMU disabled\n", hsctlr_mmu_off},
        entry_case{"hyp_mmu_on", processor(hyp_cpsr, sctlr_mmu_off, hsctlr_mmu_on),
                   "EFI stub: Entering in HYP mode with MMU enabled\n", hsctlr_mmu_on},
        // Every mode but HYP is reported as SVC, with SCTLR.
        entry_case{"system_mode", processor(system_cpsr, sctlr_mmu_on, hsctlr_mmu_off),
                   "EFI stub: Entering in SVC mode with MMU enabled\n", sctlr_mmu_on}),
    [](const auto& info) { return std::string(info.param.name); });

class vmsa_support : public ::testing::TestWithParam<uint32_t> {};

// Only 5 to 7 have long descriptors; 8 to 15 are negative as a signed field.
TEST_P(vmsa_support, accepts_only_long_descriptor_translation) {
  const uint32_t field = GetParam();
  // The field is the low four bits of the register; the other bits are the same as in lpae.
  stub_machine m{
      sim::scenario().cpu(processor(svc_cpsr, sctlr_mmu_on, hsctlr_mmu_off, 0x10201100 | field))};
  const bool accepted = field >= 5 && field <= 7;

  EXPECT_EQ(check_cpu_and_record_state(), accepted ? EFI_SUCCESS : EFI_UNSUPPORTED);

  std::string text = "EFI stub: Entering in SVC mode with MMU enabled\n";
  // The entry report comes first even for a rejected processor, so the error is added after it.
  if (!accepted) text += "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\n";
  EXPECT_EQ(sim::readable(m.console_text()), on_console(text));
  // The record must be visible to the kernel exactly when the processor is accepted.
  EXPECT_EQ(published(m) != nullptr, accepted);
  if (!accepted) EXPECT_TRUE(sim::nothing_left_behind(m));
  // A rejected record is withdrawn before it is freed.
  EXPECT_TRUE(m.misuse().empty());
}

// Range leaves out its upper bound, so the fields 0 to 15 are tested, which is every value four
// bits can hold.
INSTANTIATE_TEST_SUITE_P(fields, vmsa_support, ::testing::Range(0u, 16u));

struct failure_case {
  const char* name;
  service fails;
  EFI_STATUS status;
  std::string message;
};

class cpu_check_failure : public ::testing::TestWithParam<failure_case> {};

TEST_P(cpu_check_failure, returns_the_status_and_leaves_nothing) {
  const failure_case& c = GetParam();
  // No processor is given, so the default one is used. The expected text shows that it enters in
  // SVC mode with the MMU on, and that this is reported before either service can fail.
  stub_machine m{sim::scenario().fail(c.fails, 1, c.status)};

  EXPECT_EQ(check_cpu_and_record_state(), c.status);

  EXPECT_EQ(sim::readable(m.console_text()),
            on_console("EFI stub: Entering in SVC mode with MMU enabled\n" + c.message));
  EXPECT_TRUE(sim::nothing_left_behind(m));
  EXPECT_TRUE(m.misuse().empty());
}

// The two failures hit different stages. Without pool memory there is no record to clean up; when
// the installation fails the record already exists and has to be freed.
INSTANTIATE_TEST_SUITE_P(
    cases, cpu_check_failure,
    ::testing::Values(failure_case{"no_pool", service::allocate_pool, EFI_OUT_OF_RESOURCES,
                                   "EFI stub: ERROR: allocate_pool() failed\n"},
                      failure_case{"table_not_installed", service::install_configuration_table,
                                   EFI_OUT_OF_RESOURCES,
                                   "EFI stub: ERROR: install_configuration_table() failed\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct exit_case {
  const char* name;
  sim::cpu_state at_exit;
  uint32_t exit_sctlr;
};

class cpu_exit : public ::testing::TestWithParam<exit_case> {};

// Boot services cannot be called once the firmware has been left, so finishing the record may only
// read registers and write memory that is already allocated.
TEST_P(cpu_exit, completes_the_record_without_a_firmware_call) {
  const exit_case& c = GetParam();
  const sim::cpu_state at_entry = processor(svc_cpsr, sctlr_mmu_on, hsctlr_mmu_off);
  stub_machine m{sim::scenario().cpu(at_entry)};
  ASSERT_EQ(check_cpu_and_record_state(), EFI_SUCCESS);
  // The state changes between the two calls, so the exit pair cannot pass by repeating what was
  // read at entry.
  m.cpu() = c.at_exit;
  // The check above makes calls of its own, so the count is taken after it.
  const size_t calls_before = m.call_log().size();

  record_cpu_state_at_exit();

  EXPECT_EQ(m.call_log().size(), calls_before);
  const cpu_state_record* record = published(m);
  ASSERT_NE(record, nullptr);
  // Writing the exit pair must leave the entry pair as it was.
  EXPECT_EQ(record->entry_cpsr, at_entry.cpsr);
  EXPECT_EQ(record->entry_sctlr, at_entry.sctlr);
  EXPECT_EQ(record->exit_cpsr, c.at_exit.cpsr);
  EXPECT_EQ(record->exit_sctlr, c.exit_sctlr);
}

// The second case enters in SVC and leaves in HYP mode, so the choice between SCTLR and HSCTLR has
// to be made again at exit.
INSTANTIATE_TEST_SUITE_P(
    cases, cpu_exit,
    ::testing::Values(exit_case{"supervisor_mmu_off",
                                processor(0x600000D3, sctlr_mmu_off, hsctlr_mmu_on), sctlr_mmu_off},
                      exit_case{"hyp", processor(hyp_cpsr, sctlr_mmu_on, hsctlr_mmu_off),
                                hsctlr_mmu_off}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(record_cpu_state_at_exit, after_a_rejected_processor_writes_nothing) {
  {
    // The inner block ends the first machine before the second one starts, so what the code
    // remembers from the first boot refers to memory that is gone.
    stub_machine earlier;  // a record from an earlier boot, at the same address
    ASSERT_EQ(check_cpu_and_record_state(), EFI_SUCCESS);
  }
  // A field of 4 is just below the accepted range.
  stub_machine m{sim::scenario().cpu(processor(svc_cpsr, sctlr_mmu_on, hsctlr_mmu_off, 0x4))};
  ASSERT_EQ(check_cpu_and_record_state(), EFI_UNSUPPORTED);
  // Neither record may be written now; AddressSanitizer reports a write to
  // the freed block.
  record_cpu_state_at_exit();
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

}  // namespace
