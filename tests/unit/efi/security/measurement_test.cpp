// measure_tagged_data against firmware with TCG2, with confidential-computing
// measurement, with both and with neither; the event bytes the firmware
// receives are compared with the layout written out by hand.
#include "efi/security/measurement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi_memory.h"
#include "tests/sim_firmware/text.h"
#include "tests/unit/efi/stub_machine.h"

namespace {

using bytes = std::vector<uint8_t>;

// Appends the value in little-endian order, so 0x8F3B22EC becomes EC 22 3B 8F. Building the event
// from single bytes keeps it independent of struct padding and of the declarations used by the
// code under test.
void put32(bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// EFI_TCG2_EVENT (or EFI_CC_EVENT) carrying a TCG_PCClientTaggedEvent.
bytes tagged_event(uint32_t index, uint32_t id, const std::string& text) {
  // The data size counts the terminating NUL: the 12 characters of "Quarn initrd" give 13.
  const uint32_t data_size = static_cast<uint32_t>(text.size() + 1);
  bytes e;
  // Size covers the whole event, itself included: 4 bytes for Size, 14 for the header and 8 for
  // the tagged event's id and data size make 26. With 13 bytes of data the field holds 39.
  put32(e, 26 + data_size);  // Size
  // HeaderSize counts itself (4), HeaderVersion (2), the index (4) and the event type (4), but not
  // the Size field before it.
  put32(e, 14);              // HeaderSize
  // HeaderVersion is a 16-bit field, so version 1 is the two bytes 01 00.
  e.push_back(1);            // HeaderVersion
  e.push_back(0);
  put32(e, index);  // PCRIndex or MrIndex
  put32(e, 6);      // EV_EVENT_TAG
  put32(e, id);
  put32(e, data_size);
  e.insert(e.end(), text.begin(), text.end());
  e.push_back(0);
  return e;
}

// Nine bytes with a zero after the sixth: code that treated the data as a string would measure too
// little, and the comparison of contents would fail.
const bytes measured_data = {'i', 'n', 'i', 't', 'r', 'd', 0, 0xFF, 0x10};

// The data to measure, in firmware memory below 4 GiB.
uint32_t place_data(stub_machine& m) {
  // The cast drops the upper half of the address, so it is right only while the block lies below 4
  // GiB.
  return static_cast<uint32_t>(
      sim::place_firmware_bytes(m.memory(), EfiBootServicesData, measured_data));
}

std::string console(const stub_machine& m) { return sim::readable(m.console_text()); }

// One row per event: the number passed to measure_tagged_data, and the id and text that must then
// appear in the event bytes.
struct tagged_case {
  const char* name;
  uint32_t event;
  uint32_t tagged_event_id;
  std::string description;
};

// The fixture holds no state. The test body builds a new stub_machine for each row, so
// measurements and freed blocks do not carry over.
class measure_through_tcg2 : public ::testing::TestWithParam<tagged_case> {};

TEST_P(measure_through_tcg2, hashes_the_data_with_the_row_of_the_event) {
  const tagged_case& c = GetParam();
  stub_machine m{sim::scenario().tcg2()};
  const uint32_t address = place_data(m);

  EXPECT_EQ(measure_tagged_data(address, measured_data.size(), c.event), EFI_SUCCESS);

  const auto& calls = m.tcg2()->measurements();
  // Fatal on purpose, because calls[0] below needs an element.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].flags, 0u);
  EXPECT_EQ(calls[0].data_address, address);
  EXPECT_EQ(calls[0].data_length, measured_data.size());
  EXPECT_EQ(calls[0].data, measured_data);
  // Both rows expect PCR 9; only the id and the text differ between them.
  const bytes expected = tagged_event(9, c.tagged_event_id, c.description);
  EXPECT_EQ(calls[0].event, expected);
  EXPECT_EQ(calls[0].result, EFI_SUCCESS);

  // The event lay in a loader-data block of exactly its size, freed after.
  ASSERT_FALSE(m.memory().freed_pool().empty());
  // Takes the most recently freed block for the event, which holds only as long as
  // measure_tagged_data frees nothing after it.
  const sim::freed_pool_block& block = m.memory().freed_pool().back();
  EXPECT_EQ(block.type, uint32_t{EfiLoaderData});
  EXPECT_EQ(block.contents, expected);
  EXPECT_TRUE(sim::nothing_left_behind(m));
  EXPECT_TRUE(m.misuse().empty());
  EXPECT_EQ(console(m), "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    events, measure_through_tcg2,
    ::testing::Values(tagged_case{"initrd", 0, 0x8F3B22EC, "Quarn initrd"},
                      tagged_case{"load_options", 1, 0x8F3B22ED, "LOADED_IMAGE::LoadOptions"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(measure_tagged_data, goes_to_the_register_that_cc_maps_pcr_9_to) {
  sim::cc_setup cc;
  // PCR 9 maps to a register with a different number, so an event that carried the PCR index
  // unchanged would be noticed.
  cc.mr_index_of_pcr = {{9, 2}};
  stub_machine m{sim::scenario().cc_measurement(cc)};
  const uint32_t address = place_data(m);

  EXPECT_EQ(measure_tagged_data(address, measured_data.size(), 0), EFI_SUCCESS);

  EXPECT_EQ(m.cc_measurement()->pcrs_mapped(), std::vector<uint32_t>{9});
  const auto& calls = m.cc_measurement()->measurements();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].flags, 0u);
  EXPECT_EQ(calls[0].data, measured_data);
  // The layout is the same as for TCG2, but the index field holds the mapped register 2 instead of
  // 9.
  EXPECT_EQ(calls[0].event, tagged_event(2, 0x8F3B22EC, "Quarn initrd"));
  EXPECT_EQ(calls[0].result, EFI_SUCCESS);
  EXPECT_TRUE(sim::nothing_left_behind(m));
  EXPECT_TRUE(m.misuse().empty());
  EXPECT_EQ(console(m), "");
}

TEST(measure_tagged_data, prefers_tcg2_and_never_measures_twice) {
  stub_machine m{sim::scenario().cc_measurement().tcg2()};
  const uint32_t address = place_data(m);

  EXPECT_EQ(measure_tagged_data(address, measured_data.size(), 1), EFI_SUCCESS);

  EXPECT_EQ(m.tcg2()->measurements().size(), 1u);
  EXPECT_TRUE(m.cc_measurement()->measurements().empty());
  // With TCG2 present, not even the PCR mapping may be requested from the other protocol.
  EXPECT_TRUE(m.cc_measurement()->pcrs_mapped().empty());
}

TEST(measure_tagged_data, without_a_measuring_protocol_is_unsupported_and_silent) {
  stub_machine m;
  EXPECT_EQ(measure_tagged_data(place_data(m), measured_data.size(), 0), EFI_UNSUPPORTED);
  // Two lookups fail, matching the two protocols that could measure, and no pool is allocated: the
  // event block must not be created before there is something to receive it.
  EXPECT_EQ(m.calls(sim::service::locate_protocol), 2u);
  EXPECT_EQ(m.calls(sim::service::allocate_pool), 0u);
  EXPECT_TRUE(sim::nothing_left_behind(m));
  EXPECT_EQ(console(m), "");
}

TEST(measure_tagged_data, refuses_an_event_without_a_row) {
  stub_machine m{sim::scenario().tcg2()};
  EXPECT_EQ(measure_tagged_data(place_data(m), measured_data.size(), tagged_event_count),
            EFI_INVALID_PARAMETER);
  // The event number is checked before any firmware service is called, even though TCG2 is
  // available. place_data does not show up in this log, since it puts its block straight into the
  // simulated memory.
  EXPECT_TRUE(m.call_log().empty());
  EXPECT_EQ(console(m), "");
}

struct failure_case {
  const char* name;
  sim::scenario setup;
  uint32_t event;
  EFI_STATUS status;
  // The status appears as 32-bit hex with the error bit on top: EFI_DEVICE_ERROR, error 7, reads
  // 0x80000007.
  std::string message;
  uint32_t pool_allocations;  // of the event block
  // Equals pool_allocations except where the allocation itself fails: that attempt is counted as a
  // call, but leaves nothing to free.
  uint32_t pool_frees;
};

sim::cc_setup cc_without_pcr_9() {
  sim::cc_setup cc;
  // Only PCR 0 has a register, so the mapping of PCR 9 fails without an injected error.
  cc.mr_index_of_pcr = {{0, 1}};
  return cc;
}

class measure_failure : public ::testing::TestWithParam<failure_case> {};

TEST_P(measure_failure, warns_with_the_event_and_status_and_frees_the_event) {
  const failure_case& c = GetParam();
  stub_machine m{c.setup};

  // The caller must get the firmware's status unchanged; the warning does not replace it.
  EXPECT_EQ(measure_tagged_data(place_data(m), measured_data.size(), c.event), c.status);

  EXPECT_EQ(console(m), c.message);
  EXPECT_EQ(m.calls(sim::service::allocate_pool), c.pool_allocations);
  EXPECT_EQ(m.calls(sim::service::free_pool), c.pool_frees);
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, measure_failure,
    ::testing::Values(
        failure_case{"map_pcr_fails",
                     sim::scenario().cc_measurement().fail(sim::service::cc_map_pcr_to_mr_index,
                                                           1, EFI_DEVICE_ERROR),
                     0, EFI_DEVICE_ERROR,
                     "EFI stub: WARNING: Failed to measure data for event 0: "
                     "0x80000007\\u{000D}\\u{000A}",
                     0, 0},
        failure_case{"pcr_without_register", sim::scenario().cc_measurement(cc_without_pcr_9()),
                     1, EFI_INVALID_PARAMETER,
                     "EFI stub: WARNING: Failed to measure data for event 1: "
                     "0x80000002\\u{000D}\\u{000A}",
                     0, 0},
        failure_case{"no_pool_for_the_event",
                     sim::scenario().tcg2().fail(sim::service::allocate_pool, 1,
                                                 EFI_OUT_OF_RESOURCES),
                     1, EFI_OUT_OF_RESOURCES,
                     "EFI stub: WARNING: Failed to measure data for event 1: "
                     "0x80000009\\u{000D}\\u{000A}",
                     1, 0},
        failure_case{"tcg2_extend_fails",
                     sim::scenario().tcg2().fail(sim::service::tcg2_hash_log_extend_event, 1,
                                                 EFI_DEVICE_ERROR),
                     1, EFI_DEVICE_ERROR,
                     "EFI stub: WARNING: Failed to measure data for event 1: "
                     "0x80000007\\u{000D}\\u{000A}",
                     1, 1},
        failure_case{"cc_extend_fails",
                     sim::scenario().cc_measurement().fail(
                         sim::service::cc_hash_log_extend_event, 1, EFI_VOLUME_FULL),
                     0, EFI_VOLUME_FULL,
                     "EFI stub: WARNING: Failed to measure data for event 0: "
                     "0x8000000b\\u{000D}\\u{000A}",
                     1, 1}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
