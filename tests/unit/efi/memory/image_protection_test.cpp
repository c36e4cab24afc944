// protect_image_regions: code read-only and executable, data non-executable,
// through the memory-attribute protocol; silent without it, a warning and an
// early end when a step fails.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "efi/memory/image_protection.h"
#include "efi_memory.h"
#include "tests/sim_firmware/text.h"
#include "tests/unit/efi/console_text.h"
#include "tests/unit/efi/stub_machine.h"

namespace {

using sim::service;

// The code takes the first 0x20000 bytes, so the data begins at 0x40120000 and is 0x10000 bytes
// long, ending at 0x40130000.
constexpr uint32_t image_base = 0x40100000;
constexpr uint32_t image_size = 0x30000;
constexpr uint32_t code_size = 0x20000;
constexpr uint32_t data_base = image_base + code_size;
constexpr uint32_t data_size = image_size - code_size;

// The image mapped with the same attributes throughout, and a page of other
// memory on either side.
sim::scenario image_mapped(uint64_t attributes) {
  // The first entry runs from 0x400FF000 to 0x40131000 without attributes and the second lies over
  // its middle. That leaves one plain page on each side, where a range that is too long would
  // show.
  return sim::scenario().memory_attributes(
      {{{image_base - 0x1000, image_size + 0x2000, 0}, {image_base, image_size, attributes}}});
}

struct call {
  service which;
  uint64_t base;
  uint64_t length;
  uint64_t attributes;
};

// Keeps the order of the calls, so comparing the result with a list checks the sequence as well as
// the arguments.
std::vector<call> calls_made(sim::machine& m) {
  std::vector<call> made;
  for (const sim::memory_attribute_call& c : m.memory_attributes()->calls()) {
    made.push_back({c.which, c.base, c.length, c.attributes});
  }
  return made;
}

bool operator==(const call& a, const call& b) {
  return a.which == b.which && a.base == b.base && a.length == b.length &&
         a.attributes == b.attributes;
}

std::ostream& operator<<(std::ostream& out, const call& c) {
  // std::hex stays in force on the stream, so std::dec at the end keeps later numbers in a failure
  // message decimal.
  return out << sim::service_name(c.which) << "(0x" << std::hex << c.base << ", 0x" << c.length
             << ", 0x" << c.attributes << ")" << std::dec;
}

// An empty optional is unequal to every plain value, so an address without an answer fails a
// comparison with 0 instead of passing as "no attributes".
std::optional<uint64_t> attributes_at(sim::machine& m, uint64_t address) {
  return m.memory_attributes()->attributes_at(address);
}

TEST(protect_image_regions, without_the_protocol_makes_no_other_call_and_prints_nothing) {
  stub_machine m;
  protect_image_regions(image_base, image_size, code_size);
  EXPECT_EQ(m.call_log(), std::vector<service>{service::locate_protocol});
  EXPECT_EQ(sim::readable(m.console_text()), "");
}

// The attributes the image starts with decide which calls are needed, so each case pairs them with
// the exact sequence expected.
struct protection_case {
  const char* name;
  uint64_t image_attributes;
  std::vector<call> calls;
};

class protection : public ::testing::TestWithParam<protection_case> {};

TEST_P(protection, leaves_code_read_only_and_executable_and_data_non_executable) {
  const protection_case& c = GetParam();
  stub_machine m{image_mapped(c.image_attributes)};

  protect_image_regions(image_base, image_size, code_size);

  EXPECT_EQ(calls_made(m), c.calls);
  // The first and last code pages, 0x40100000 and 0x4011F000, catch a range that is a page short
  // at either end. Equality with EFI_MEMORY_RO also shows that EFI_MEMORY_XP is gone.
  for (uint64_t at : {uint64_t{image_base}, uint64_t{data_base} - 0x1000}) {
    EXPECT_EQ(attributes_at(m, at), EFI_MEMORY_RO) << std::hex << at;
  }
  // The first and last data pages, 0x40120000 and 0x4012F000; equality with EFI_MEMORY_XP means
  // the data was not made read-only.
  for (uint64_t at : {uint64_t{data_base}, uint64_t{image_base} + image_size - 0x1000}) {
    EXPECT_EQ(attributes_at(m, at), EFI_MEMORY_XP) << std::hex << at;
  }
  // Nothing outside the image changes.
  EXPECT_EQ(attributes_at(m, image_base - 0x1000), 0u);
  EXPECT_EQ(attributes_at(m, image_base + image_size), 0u);
  EXPECT_EQ(sim::readable(m.console_text()), "");
  EXPECT_TRUE(m.misuse().empty());
}

// An image that starts non-executable needs no call for its data, and its code becomes read-only
// before it becomes executable, so it is at no point both writable and executable. An image that
// starts executable needs no clear for its code, but its data must be given EFI_MEMORY_XP.
INSTANTIATE_TEST_SUITE_P(
    cases, protection,
    ::testing::Values(
        protection_case{"image_all_non_executable",
                        EFI_MEMORY_XP,
                        {{service::memory_attribute_get, image_base, image_size, EFI_MEMORY_XP},
                         {service::memory_attribute_set, image_base, code_size, EFI_MEMORY_RO},
                         {service::memory_attribute_clear, image_base, code_size, EFI_MEMORY_XP}}},
        protection_case{"image_all_executable",
                        0,
                        {{service::memory_attribute_get, image_base, image_size, 0},
                         {service::memory_attribute_set, image_base, code_size, EFI_MEMORY_RO},
                         {service::memory_attribute_set, data_base, data_size, EFI_MEMORY_XP}}}),
    [](const auto& info) { return std::string(info.param.name); });

// calls ends with the call that fails, because the protocol's record includes failed calls;
// anything after it would mean that the function carried on.
struct failure_case {
  const char* name;
  sim::scenario setup;
  std::vector<service> calls;
  std::string message;
};

class protection_failure : public ::testing::TestWithParam<failure_case> {};

TEST_P(protection_failure, warns_and_goes_no_further) {
  const failure_case& c = GetParam();
  stub_machine m{c.setup};

  protect_image_regions(image_base, image_size, code_size);

  std::vector<service> made;
  // Only the kinds of call are compared here; the ranges are covered by the successful cases.
  for (const sim::memory_attribute_call& call : m.memory_attributes()->calls()) {
    made.push_back(call.which);
  }
  EXPECT_EQ(made, c.calls);
  EXPECT_EQ(sim::readable(m.console_text()), on_console(c.message));
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

constexpr auto get = service::memory_attribute_get;
constexpr auto set = service::memory_attribute_set;
constexpr auto clear = service::memory_attribute_clear;

// The starting attributes choose the path that reaches the failing step: clear is called only when
// the image starts with EFI_MEMORY_XP, and a second set only when it starts without. With 0, the
// first set is for the code and the second for the data, so failing number 2 hits the data step.
// Only the warning about reading the attributes carries a status; EFI_DEVICE_ERROR appears as
// 0x80000007, the error bit of a 32-bit status plus 7.
INSTANTIATE_TEST_SUITE_P(
    cases, protection_failure,
    ::testing::Values(
        failure_case{"attributes_unreadable",
                     image_mapped(0).fail(get, 1, EFI_DEVICE_ERROR),
                     {get},
                     "EFI stub: WARNING: Failed to retrieve memory attributes for image region: "
                     "0x80000007\n"},
        // Code and data mapped differently: the firmware cannot answer for
        // the whole image.
        failure_case{"attributes_differ_across_the_image",
                     sim::scenario().memory_attributes({{{image_base, code_size, EFI_MEMORY_RO},
                                                         {data_base, data_size, 0}}}),
                     {get},
                     "EFI stub: WARNING: Failed to retrieve memory attributes for image region: "
                     "0x80000011\n"},
        failure_case{"code_not_made_read_only",
                     image_mapped(EFI_MEMORY_XP).fail(set, 1, EFI_UNSUPPORTED),
                     {get, set},
                     "EFI stub: WARNING: Failed to remap code region read-only\n"},
        failure_case{"code_not_made_executable",
                     image_mapped(EFI_MEMORY_XP).fail(clear, 1, EFI_UNSUPPORTED),
                     {get, set, clear},
                     "EFI stub: WARNING: Failed to remap code region executable\n"},
        failure_case{"data_not_made_non_executable",
                     image_mapped(0).fail(set, 2, EFI_UNSUPPORTED),
                     {get, set, set},
                     "EFI stub: WARNING: Failed to remap data region non-executable\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
