// query_secure_boot_state: the rules over "SecureBoot", "SetupMode" and
// "MokSBStateRT", each read as one byte, in their fixed order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi/security/secure_boot.h"
#include "efi_guids.h"
#include "efi_tables.h"
#include "tests/sim_firmware/text.h"
#include "tests/unit/efi/stub_machine.h"

namespace {

using sim::service;
using bytes = std::vector<uint8_t>;

constexpr uint32_t boot_and_runtime = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Adds the one attribute that must disqualify MokSBStateRT: a non-volatile variable could have
// been stored from the running system, so it does not count as the shim's own statement.
constexpr uint32_t non_volatile = EFI_VARIABLE_NON_VOLATILE | boot_and_runtime;

// The line end is spelled out as CR and LF because the test compares text that has passed through
// sim::readable.
const std::string cannot_tell =
    "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\\u{000D}\\u{000A}";
const std::string enabled = "EFI stub: UEFI Secure Boot is enabled.\\u{000D}\\u{000A}";

// Returns the scenario instead of a machine so that a case can chain a failure onto it, as in
// variables({...}).fail(...).
sim::scenario variables(std::vector<sim::variable> list) {
  sim::scenario s;
  for (sim::variable& v : list) s.variable(v.name, v.guid, v.attributes, v.data);
  return s;
}

// Takes a byte vector, not a single value, so that cases can supply an empty or two-byte variable;
// both must count as unreadable.
sim::variable secure_boot(bytes value) {
  return {u"SecureBoot", EFI_GLOBAL_VARIABLE, boot_and_runtime, std::move(value)};
}
sim::variable setup_mode(bytes value) {
  return {u"SetupMode", EFI_GLOBAL_VARIABLE, boot_and_runtime, std::move(value)};
}
// The attributes default to volatile, the form in which the override is honoured; one case passes
// non_volatile instead.
sim::variable mok_state(bytes value, uint32_t attributes = boot_and_runtime) {
  return {u"MokSBStateRT", mok_sb_state_guid, attributes, std::move(value)};
}

struct state_case {
  const char* name;
  sim::scenario setup;
  secure_boot_state state;
  // Shows where the decision stopped: 1 if SecureBoot is missing or unusable, 2 if SecureBoot is 0
  // or SetupMode is 1, and 3 if MokSBStateRT had to be consulted. SetupMode is read even when
  // SecureBoot is 0.
  uint32_t reads;  // GetVariable calls: SecureBoot, then SetupMode, then MokSBStateRT
  std::string message;
};

class secure_boot_rules : public ::testing::TestWithParam<state_case> {};

TEST_P(secure_boot_rules, decide_the_state) {
  const state_case& c = GetParam();
  stub_machine m{c.setup};

  EXPECT_EQ(query_secure_boot_state(), c.state);

  // Pins the order as well as the outcome, since several rules lead to the same state; a needless
  // extra read fails here even if the state is right.
  EXPECT_EQ(m.calls(service::get_variable), c.reads);
  // Disabled is silent, while enabled and undetermined each print one line.
  EXPECT_EQ(sim::readable(m.console_text()), c.message);
  EXPECT_TRUE(sim::nothing_left_behind(m));
  EXPECT_TRUE(m.misuse().empty());
}

// The number given to fail picks the variable, following the fixed order: 1 is SecureBoot, 2
// SetupMode, 3 MokSBStateRT. A missing SecureBoot means disabled, but one that exists and cannot
// be read as one byte means undetermined. Later failures never weaken the answer: if SetupMode or
// MokSBStateRT is missing, unreadable or of the wrong size, Secure Boot still counts as enabled.
// For SecureBoot 1, SetupMode 0 and a volatile MokSBStateRT, the value 1 gives disabled after
// three reads, while 2 gives enabled.
INSTANTIATE_TEST_SUITE_P(
    cases, secure_boot_rules,
    ::testing::Values(
        state_case{"no_secure_boot_variable", variables({setup_mode({0}), mok_state({0})}),
                   secure_boot_disabled, 1, ""},
        state_case{"secure_boot_unreadable",
                   variables({secure_boot({1})}).fail(service::get_variable, 1, EFI_DEVICE_ERROR),
                   secure_boot_undetermined, 1, cannot_tell},
        state_case{"secure_boot_two_bytes", variables({secure_boot({0, 0})}),
                   secure_boot_undetermined, 1, cannot_tell},
        state_case{"secure_boot_empty", variables({secure_boot({})}), secure_boot_undetermined, 1,
                   cannot_tell},
        // What edk2 and U-Boot under QEMU report.
        state_case{"secure_boot_off_in_setup_mode", variables({secure_boot({0}), setup_mode({1})}),
                   secure_boot_disabled, 2, ""},
        state_case{"secure_boot_off_whatever_setup_mode",
                   variables({secure_boot({0}), setup_mode({0})}), secure_boot_disabled, 2, ""},
        state_case{"setup_mode", variables({secure_boot({1}), setup_mode({1})}),
                   secure_boot_disabled, 2, ""},
        state_case{"setup_mode_2_is_not_setup_mode", variables({secure_boot({1}), setup_mode({2})}),
                   secure_boot_enabled, 3, enabled},
        state_case{"any_non_zero_secure_boot_without_setup_mode", variables({secure_boot({5})}),
                   secure_boot_enabled, 3, enabled},
        // Failures reading SetupMode count as not in setup mode.
        state_case{"setup_mode_unreadable",
                   variables({secure_boot({1}), setup_mode({1})})
                       .fail(service::get_variable, 2, EFI_DEVICE_ERROR),
                   secure_boot_enabled, 3, enabled},
        state_case{"setup_mode_two_bytes", variables({secure_boot({1}), setup_mode({1, 0})}),
                   secure_boot_enabled, 3, enabled},
        // The shim's volatile override, and what does not count as one.
        state_case{"shim_validation_off",
                   variables({secure_boot({1}), setup_mode({0}), mok_state({1})}),
                   secure_boot_disabled, 3, ""},
        state_case{"shim_state_non_volatile",
                   variables({secure_boot({1}), setup_mode({0}), mok_state({1}, non_volatile)}),
                   secure_boot_enabled, 3, enabled},
        state_case{"shim_state_2", variables({secure_boot({1}), setup_mode({0}), mok_state({2})}),
                   secure_boot_enabled, 3, enabled},
        state_case{"shim_state_two_bytes",
                   variables({secure_boot({1}), setup_mode({0}), mok_state({1, 0})}),
                   secure_boot_enabled, 3, enabled},
        state_case{"shim_state_unreadable",
                   variables({secure_boot({1}), setup_mode({0}), mok_state({1})})
                       .fail(service::get_variable, 3, EFI_DEVICE_ERROR),
                   secure_boot_enabled, 3, enabled},
        // The shim's vendor GUID, not the global one.
        state_case{"shim_state_under_the_global_guid",
                   variables({secure_boot({1}),
                              setup_mode({0}),
                              {u"MokSBStateRT", EFI_GLOBAL_VARIABLE, boot_and_runtime, {1}}}),
                   secure_boot_enabled, 3, enabled}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
