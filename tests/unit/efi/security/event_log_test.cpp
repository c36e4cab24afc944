// The copy of the TPM event log: which protocol and format it comes from,
// how far the copy reaches for each event format, the final-events bytes,
// malformed logs, and the failure paths.
#include "efi/security/event_log.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "efi/kernel_tables.h"
#include "efi_measurement.h"
#include "efi_memory.h"
#include "tests/unit/efi/console_text.h"
#include "tests/unit/efi/security/tcg_log_builder.h"
#include "tests/unit/efi/stub_machine.h"

namespace {

using tcg::bytes;

// The first event of a crypto-agile log lists the digest size of each algorithm. The sizes of all
// later events, and of the final events, are worked out from it.
const bytes agile_header = tcg::spec_id_event({tcg::sha1, tcg::sha256});
// The arguments are the PCR, the event type, the digests and the number of data bytes. This event
// takes 12 + (2 + 20) + (2 + 32) + 4 + 10 = 82 bytes.
const bytes agile_event = tcg::event2(0, 8, {tcg::sha1, tcg::sha256}, 10);
// Type not 0 and no data: still an event with a size.
const bytes agile_last = tcg::event2(7, 0x80000001, {tcg::sha1, tcg::sha256}, 0);
// The log also keeps the offset of its last event, because the firmware reports where that event
// starts and not where the log ends.
const tcg::log agile_log = tcg::log().add(agile_header).add(agile_event).add(agile_last);

// Events of 32 + 16 = 48 and 32 + 4 = 36 bytes. The last one starts at offset 48, so the copy must
// cover 48 + 32 + 4 = 84 bytes.
const tcg::log sha1_log =
    tcg::log().add(tcg::sha1_event(0, 8, 16)).add(tcg::sha1_event(4, tcg::ev_separator, 4));

// The two events have different sizes, 102 and 77 bytes, so a total shows which of them were
// counted.
const bytes final_one = tcg::event2(10, 13, {tcg::sha1, tcg::sha256}, 30);
const bytes final_two = tcg::event2(10, 13, {tcg::sha1, tcg::sha256}, 5);
const bytes final_table = tcg::final_events_table(2, {final_one, final_two});
// 179 bytes: the events alone, without the version and event count at the front of the table.
const uint32_t final_bytes = static_cast<uint32_t>(final_one.size() + final_two.size());

// Both flags start as false; without_location sets one of them afterwards.
sim::event_log log_of(uint32_t format, const tcg::log& log) {
  return {format, log.data(), log.last_entry(), false, false};
}

// The values are copied out of the record so that tests can compare them without touching
// simulated memory again.
struct copy {
  uint32_t version;
  bytes log;  // what the record holds after its header
  uint32_t final_events_bytes;
};

// The installed record, checked for its allocation and the zero bytes after
// the log; nothing when no record is installed.
std::optional<copy> installed_copy(sim::machine& m) {
  void* table = m.config_table(event_log_table_guid);
  if (table == nullptr) return std::nullopt;
  auto* record = static_cast<event_log_record*>(table);
  // The block is looked up before any field is read: a table pointer that is not the start of a
  // live pool block must not be followed.
  const sim::allocation* block = m.memory().pool_block(table);
  EXPECT_NE(block, nullptr);
  // ASSERT macros need a function that returns void, so the failure is recorded above and the
  // function is left here by hand.
  if (block == nullptr) return std::nullopt;
  EXPECT_EQ(block->type, EfiACPIReclaimMemory);
  // The 12 bytes are the 9 of the header, two 32-bit numbers and the version byte, plus the 3 zero
  // bytes after the log. Widening the size first keeps the sum from wrapping at 32 bits.
  EXPECT_EQ(block->bytes, uint64_t{record->size} + 12);
  const uint8_t* log = event_log_bytes(record);
  EXPECT_EQ(bytes(log + record->size, log + record->size + 3), bytes(3, 0));
  return copy{record->version, bytes(log, log + record->size), record->final_events_bytes};
}

// The length must not be greater than the size of the log, as it is added to the start iterator
// without a check.
bytes prefix(const bytes& log, size_t length) { return bytes(log.begin(), log.begin() + length); }

// --- Which log is taken -----------------------------------------------------

struct source_case {
  const char* name;
  // Without a value the protocol is not offered at all. That differs from a setup with no logs,
  // where the protocol is there but refuses each format.
  std::optional<sim::measurement_setup> tcg2;
  std::optional<sim::cc_setup> cc;
  sim::service failing;  // one injected failure at its first call (count_: none)
  // No value means that no record may be installed.
  std::optional<copy> expected;
  // In the order of asking, so a case also fixes which format is tried first. A call that is made
  // to fail by injection is not listed: when the first tcg2_get_event_log call fails, only the
  // SHA-1 request appears.
  std::vector<uint32_t> tcg2_formats;  // formats asked of each protocol
  std::vector<uint32_t> cc_formats;
};

class event_log_source : public ::testing::TestWithParam<source_case> {};

TEST_P(event_log_source, copies_the_expected_log) {
  const source_case& c = GetParam();
  sim::scenario setup;
  if (c.tcg2) setup.tcg2(*c.tcg2);
  if (c.cc) setup.cc_measurement(*c.cc);
  // count_ is not a service that can fail, so it must not reach fail.
  if (c.failing != sim::service::count_) setup.fail(c.failing, 1, EFI_DEVICE_ERROR);
  stub_machine m(setup);

  collect_event_log();

  const std::optional<copy> got = installed_copy(m);
  // Past this point both values are present or both are missing, which makes reading through
  // c.expected inside the branch valid.
  ASSERT_EQ(got.has_value(), c.expected.has_value());
  if (got) {
    EXPECT_EQ(got->version, c.expected->version);
    EXPECT_EQ(got->log, c.expected->log);
    EXPECT_EQ(got->final_events_bytes, c.expected->final_events_bytes);
    // The record is the only thing that may remain; a temporary buffer left behind would raise the
    // count.
    EXPECT_EQ(m.left_behind().allocations.size(), 1u) << m.left_behind();
  } else {
    EXPECT_TRUE(sim::nothing_left_behind(m));
  }
  // The pointer is null when the case does not offer the protocol, and then there is no list of
  // formats to compare.
  if (m.tcg2() != nullptr) EXPECT_EQ(m.tcg2()->formats_asked(), c.tcg2_formats);
  if (m.cc_measurement() != nullptr) EXPECT_EQ(m.cc_measurement()->formats_asked(), c.cc_formats);
  // A missing log is not an error, so nothing is printed in these cases, whether a record was
  // installed or not.
  EXPECT_EQ(console_lines(m), "");
  EXPECT_TRUE(m.misuse().empty());
}

constexpr uint32_t agile = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
constexpr uint32_t sha1 = EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2;
const sim::service no_failure = sim::service::count_;

// The final-events table is present unless a case passes std::nullopt. Cases that expect 0 final
// bytes from the SHA-1 log therefore show that the table is ignored, not that it is absent.
sim::measurement_setup tcg2_with(std::vector<sim::event_log> logs,
                                 std::optional<bytes> final_events = final_table) {
  return {std::move(logs), std::move(final_events)};
}

// This table holds one event of 77 bytes where the TCG2 one counts 179, so the recorded total also
// tells which protocol's table was read.
sim::cc_setup cc_with(std::vector<sim::event_log> logs) {
  sim::cc_setup setup;
  setup.logs = std::move(logs);
  setup.final_events = tcg::final_events_table(1, {final_two});
  return setup;
}

// The protocol accepts the format but gives no address for the log. The request still counts as
// asked, and on the TCG2 path the SHA-1 format is tried next.
sim::event_log without_location(uint32_t format, const tcg::log& log) {
  sim::event_log l = log_of(format, log);
  l.no_location = true;
  return l;
}

const copy agile_copy{2, agile_log.data(), final_bytes};
// Version 1 goes with 0 final-events bytes even though tcg2_with supplies a table by default.
const copy sha1_copy{1, sha1_log.data(), 0};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, event_log_source,
    ::testing::Values(
        source_case{"tcg2_crypto_agile",
                    tcg2_with({log_of(agile, agile_log), log_of(sha1, sha1_log)}), {}, no_failure,
                    agile_copy, {agile}, {}},
        source_case{"tcg2_without_final_events_table",
                    tcg2_with({log_of(agile, agile_log)}, std::nullopt), {}, no_failure,
                    copy{2, agile_log.data(), 0}, {agile}, {}},
        // The SHA-1 log never carries final-events bytes.
        source_case{"tcg2_refuses_crypto_agile", tcg2_with({log_of(sha1, sha1_log)}), {},
                    no_failure, sha1_copy, {agile, sha1}, {}},
        source_case{"tcg2_crypto_agile_without_location",
                    tcg2_with({without_location(agile, agile_log), log_of(sha1, sha1_log)}), {},
                    no_failure, sha1_copy, {agile, sha1}, {}},
        source_case{"tcg2_get_event_log_fails_once",
                    tcg2_with({log_of(agile, agile_log), log_of(sha1, sha1_log)}), {},
                    sim::service::tcg2_get_event_log, sha1_copy, {sha1}, {}},
        source_case{"tcg2_no_location_in_either_format",
                    tcg2_with({without_location(agile, agile_log),
                               without_location(sha1, sha1_log)}),
                    {}, no_failure, std::nullopt, {agile, sha1}, {}},
        // With TCG2 present the CC log is never asked for, even when TCG2 has none.
        source_case{"tcg2_without_logs_hides_cc", tcg2_with({}),
                    cc_with({log_of(EFI_CC_EVENT_LOG_FORMAT_TCG_2, agile_log)}), no_failure,
                    std::nullopt, {agile, sha1}, {}},
        source_case{"tcg2_preferred_over_cc", tcg2_with({log_of(agile, agile_log)}),
                    cc_with({log_of(EFI_CC_EVENT_LOG_FORMAT_TCG_2, agile_log)}), no_failure,
                    agile_copy, {agile}, {}},
        source_case{"cc_only", {}, cc_with({log_of(EFI_CC_EVENT_LOG_FORMAT_TCG_2, agile_log)}),
                    no_failure,
                    copy{2, agile_log.data(), static_cast<uint32_t>(final_two.size())}, {},
                    {EFI_CC_EVENT_LOG_FORMAT_TCG_2}},
        // No SHA-1 fallback on the CC path.
        source_case{"cc_refuses", {}, cc_with({}), no_failure, std::nullopt, {},
                    {EFI_CC_EVENT_LOG_FORMAT_TCG_2}},
        source_case{"cc_without_location", {},
                    cc_with({without_location(EFI_CC_EVENT_LOG_FORMAT_TCG_2, agile_log)}),
                    no_failure, std::nullopt, {}, {EFI_CC_EVENT_LOG_FORMAT_TCG_2}},
        source_case{"no_protocol", {}, {}, no_failure, std::nullopt, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// An empty log (no last entry) still gets a record, with the final-events
// bytes counted.
TEST(event_log, empty_log_gives_an_empty_record) {
  // Only the last entry is removed. The bytes of the log stay in memory, so its first event can
  // still give the digest sizes needed to count the final events.
  sim::event_log empty = log_of(agile, agile_log);
  empty.last_entry = std::nullopt;
  stub_machine m(sim::scenario().tcg2(tcg2_with({empty})));
  collect_event_log();
  const std::optional<copy> got = installed_copy(m);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->version, 2u);
  EXPECT_TRUE(got->log.empty());
  // The final events are counted although no log bytes are copied.
  EXPECT_EQ(got->final_events_bytes, final_bytes);
}

// --- How far the copy reaches -------------------------------------------------

// The log in firmware memory, copied by install_event_log_table directly.
struct placed_log {
  EFI_PHYSICAL_ADDRESS start;
  // The start of the last event, not the end of the log; the code under test has to find the end
  // by sizing that event.
  EFI_PHYSICAL_ADDRESS last;
};

// The offset counts from the first byte of the log. Calling install_event_log_table with these
// addresses bypasses the protocols, so a log can be malformed in ways a test chooses freely.
placed_log place(sim::machine& m, const bytes& log, uint64_t last_offset) {
  const EFI_PHYSICAL_ADDRESS start =
      sim::place_firmware_bytes(m.memory(), EfiBootServicesData, log);
  return {start, start + last_offset};
}

struct size_case {
  const char* name;
  uint32_t version;
  bytes log;
  // Where the last event starts, relative to the log.
  uint64_t last_offset;
  // When the last event has no valid size the copy ends where that event starts. In the SHA-1
  // overflow case the first event takes 36 bytes and the second claims 0xFFFFFFF0 data bytes: 36 +
  // 32 + 0xFFFFFFF0 would wrap to 52 in 32 bits, but the right answer is 36.
  size_t expected_size;
};

class event_log_size : public ::testing::TestWithParam<size_case> {};

TEST_P(event_log_size, copies_up_to_the_last_sized_event) {
  const size_case& c = GetParam();
  stub_machine m;
  const placed_log log = place(m, c.log, c.last_offset);
  // The null pointer stands for a firmware without a final-events table.
  install_event_log_table(c.version, log.start, log.last, nullptr);
  const std::optional<copy> got = installed_copy(m);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->version, c.version);
  // The size is compared on its own first, so a failure names the two lengths before the next line
  // prints the bytes.
  EXPECT_EQ(got->log.size(), c.expected_size);
  EXPECT_EQ(got->log, prefix(c.log, c.expected_size));
  EXPECT_TRUE(m.misuse().empty());
}

// A crypto-agile log: the header, then one more event.
size_case agile_case(const char* name, const bytes& header, const bytes& last, bool last_sized) {
  // With just two events the last entry starts directly after the header.
  const tcg::log log = tcg::log().add(header).add(last);
  // A last event that can be sized is copied whole; otherwise only the header in front of it
  // remains. Both kinds of case install a record, so a malformed event shortens the log and does
  // not discard it.
  return {name, 2, log.data(), log.last_entry(), last_sized ? log.data().size() : header.size()};
}

// The event is taken by value, so the shared constants stay as they are. In the header, offset 0
// is the PCR, 4 the type, 28 the data size and 56 the number of algorithms, which is 24 bytes into
// the data that starts at 32.
bytes with_u32(bytes event, size_t offset, uint32_t value) {
  tcg::set_u32(event, offset, value);
  return event;
}

// For the header, offset 27 is the last byte of the digest, and 46 and 47 are the last two bytes
// of the 16-byte signature that starts at 32.
bytes with_byte(bytes event, size_t offset, uint8_t value) {
  event[offset] = value;
  return event;
}

const bytes sha256_header = tcg::spec_id_event({tcg::sha256});
// Lists two algorithms, so an event that carries only one digest disagrees with it and gets no
// size.
const bytes two_bank_header = tcg::spec_id_event({tcg::sha1, tcg::sha256});
const bytes two_bank_event = tcg::event2(8, 13, {tcg::sha1, tcg::sha256}, 7);
// Offsets in a TCG_PCR_EVENT2 of one SHA-256 digest: EventSize at 12 + 2 + 32.
constexpr size_t sha256_event_size_offset = 46;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, event_log_size,
    ::testing::Values(
        // 12 + 2 + 32 + 4 + 10 = 60 bytes.
        agile_case("one_sha256_digest", sha256_header, tcg::event2(9, 6, {tcg::sha256}, 10), true),
        agile_case("three_banks", tcg::spec_id_event({tcg::sha1, tcg::sha256, tcg::sha384}),
                   tcg::event2(9, 6, {tcg::sha384, tcg::sha1, tcg::sha256}, 3), true),
        agile_case("type_zero_with_data", sha256_header, tcg::event2(9, 0, {tcg::sha256}, 1), true),
        agile_case("size_zero_with_type", sha256_header, tcg::event2(9, 6, {tcg::sha256}, 0), true),
        // The first entry of an algorithm gives its digest size.
        agile_case("algorithm_listed_twice",
                   tcg::spec_id_event({tcg::sha256, {tcg::sha256.id, 20}}),
                   tcg::event2(9, 6, {tcg::sha256, tcg::sha256}, 2), true),
        // The last event is left out when it has no size.
        agile_case("unknown_algorithm", sha256_header, tcg::event2(9, 6, {tcg::sm3_256}, 10), false),
        agile_case("digest_count_differs", two_bank_header, tcg::event2(9, 6, {tcg::sha256}, 10),
                   false),
        agile_case("type_and_size_zero", sha256_header, tcg::event2(9, 0, {tcg::sha256}, 0), false),
        agile_case("header_pcr_not_0", with_u32(sha256_header, 0, 1),
                   tcg::event2(9, 6, {tcg::sha256}, 10), false),
        agile_case("header_type_not_no_action", with_u32(sha256_header, 4, 4),
                   tcg::event2(9, 6, {tcg::sha256}, 10), false),
        agile_case("header_digest_not_zero", with_byte(sha256_header, 27, 1),
                   tcg::event2(9, 6, {tcg::sha256}, 10), false),
        agile_case("header_signature_differs", with_byte(sha256_header, 46, '2'),
                   tcg::event2(9, 6, {tcg::sha256}, 10), false),
        agile_case("header_signature_without_nul", with_byte(sha256_header, 47, ' '),
                   tcg::event2(9, 6, {tcg::sha256}, 10), false),
        agile_case("header_without_algorithms", tcg::spec_id_event({}), tcg::event2(9, 6, {}, 10),
                   false),
        // A header must hold its digest-size table and end before the
        // last event: otherwise its sizes are not the firmware's.
        agile_case("header_table_beyond_its_data", with_u32(sha256_header, 56, 2),
                   tcg::event2(9, 6, {tcg::sha256, tcg::sha256}, 10), false),
        agile_case("header_data_too_short", with_u32(sha256_header, 28, 27),
                   tcg::event2(9, 6, {tcg::sha256}, 10), false),
        agile_case("header_reaching_into_last_event", with_u32(sha256_header, 28, 200),
                   tcg::event2(9, 6, {tcg::sha256}, 10), false),
        // A size past 32 bits leaves the event out instead of wrapping.
        agile_case("event_size_beyond_32_bits", sha256_header,
                   with_u32(tcg::event2(9, 6, {tcg::sha256}, 0), sha256_event_size_offset,
                            0xFFFFFFFF),
                   false),
        // The header alone, read as an event, has 0 digests.
        size_case{"header_only", 2, sha256_header, 0, 0},
        size_case{"three_events", 2, agile_log.data(), agile_log.last_entry(),
                  agile_log.data().size()},
        // SHA-1 format: (last - start) + 32 + EventSize.
        size_case{"sha1_format", 1, sha1_log.data(), sha1_log.last_entry(), sha1_log.data().size()},
        size_case{"sha1_single_event", 1, tcg::sha1_event(0, 8, 0), 0, 32},
        size_case{"sha1_event_size_beyond_32_bits", 1,
                  with_u32(tcg::log().add(tcg::sha1_event(0, 8, 4)).add(tcg::sha1_event(0, 8, 0)).data(),
                           36 + 28, 0xFFFFFFF0),
                  36, 36}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(event_log, last_entry_before_the_start_copies_nothing) {
  stub_machine m;
  const placed_log log = place(m, agile_log.data(), 0);
  // The last entry lies 56 bytes before the start, a distance that would be 0xFFFFFFC8 as an
  // unsigned 32-bit number. The outcome must be the same as for a failed allocation: one message
  // and no table.
  install_event_log_table(2, log.start + 64, log.start + 8, nullptr);
  EXPECT_EQ(m.config_table(event_log_table_guid), nullptr);
  EXPECT_EQ(console_lines(m), "EFI stub: ERROR: Unable to allocate memory for event log\n");
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

// Addresses count by their low 32 bits; a last entry of 0 in all 64 bits is
// an empty log.
TEST(event_log, addresses_use_their_low_32_bits) {
  stub_machine m;
  const placed_log log = place(m, agile_log.data(), agile_log.last_entry());
  // Only bits above the low 32 are set, so combining it with an address changes nothing that the
  // code is meant to use.
  const EFI_PHYSICAL_ADDRESS high = uint64_t{7} << 32;
  // Neither address is 0 in its low half here. The plain addresses must be what is read, and the
  // copy has to match the log as placed.
  install_event_log_table(2, log.start | high, log.last | high, nullptr);
  const std::optional<copy> got = installed_copy(m);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->log, agile_log.data());
}

TEST(event_log, record_bytes_lie_at_their_offsets) {
  stub_machine m;
  const placed_log log = place(m, sha1_log.data(), sha1_log.last_entry());
  install_event_log_table(1, log.start, log.last, nullptr);
  // The record is read as raw bytes and not through its structure, so the test would notice
  // padding or a changed field order that the structure itself would hide.
  const auto* record = static_cast<const uint8_t*>(m.config_table(event_log_table_guid));
  ASSERT_NE(record, nullptr);
  const uint32_t size = static_cast<uint32_t>(sha1_log.data().size());
  bytes expected;
  // The log size is at offset 0, the final-events bytes at 4, the version at 8 and the log at 9.
  // For this log of 84 bytes the whole block is 96 bytes long.
  tcg::put_u32(expected, size);
  tcg::put_u32(expected, 0);
  expected.push_back(1);
  expected.insert(expected.end(), sha1_log.data().begin(), sha1_log.data().end());
  // The three zero bytes lie after the log and are not part of the recorded size.
  expected.insert(expected.end(), 3, 0);
  EXPECT_EQ(bytes(record, record + size + 12), expected);
}

// --- Final-events bytes ---------------------------------------------------------

struct final_case {
  const char* name;
  bytes main_log;  // its first event gives the digest sizes
  bytes table;
  // The bytes of the events counted before the walk stops, without the front of the table.
  uint32_t expected;
};

class final_events : public ::testing::TestWithParam<final_case> {};

TEST_P(final_events, counts_the_bytes_of_sized_events) {
  const final_case& c = GetParam();
  stub_machine m;
  // An offset of 0 makes the first event the last one as well. That is enough, since only its
  // digest sizes matter here, and the record is installed however much of the log is copied.
  const placed_log log = place(m, c.main_log, 0);
  const EFI_PHYSICAL_ADDRESS table =
      sim::place_firmware_bytes(m.memory(), EfiACPIMemoryNVS, c.table);
  // The simulated address is used directly as a pointer, which is how the code under test receives
  // the table.
  install_event_log_table(2, log.start, log.last, reinterpret_cast<const void*>(table));
  const std::optional<copy> got = installed_copy(m);
  // The table must not stop the installation, even when its count is negative or its first event
  // cannot be sized.
  ASSERT_TRUE(got);
  EXPECT_EQ(got->final_events_bytes, c.expected);
  EXPECT_TRUE(m.misuse().empty());
}

// The header of the main log does not list this algorithm, so the digest size is unknown and the
// event has no size.
const bytes malformed_final = tcg::event2(10, 13, {tcg::sm3_256}, 8);
const uint32_t one_size = static_cast<uint32_t>(final_one.size());

// A count of 0x100000001 keeps 1 in its low 32 bits, so only the first event is counted and the
// result is 102. 0x80000000 and 0xFFFFFFFF are negative as signed numbers, so the walk does not
// start and the result is 0. Without a valid first event in the main log no digest size is known,
// and the count is again 0.
INSTANTIATE_TEST_SUITE_P(
    cases, final_events,
    ::testing::Values(
        final_case{"two_events", agile_header, final_table, final_bytes},
        final_case{"no_events", agile_header, tcg::final_events_table(0, {}), 0},
        // The walk ends at the first event without a size, however many
        // the table counts.
        final_case{"stops_at_unsized_event", agile_header,
                   tcg::final_events_table(5, {final_one, malformed_final, final_two}), one_size},
        // Stopping is what ends the walk: without it this count would
        // take billions of steps over the same event.
        final_case{"largest_count_with_unsized_event", agile_header,
                   tcg::final_events_table(0x7FFFFFFF, {final_one, malformed_final}), one_size},
        final_case{"unsized_first_event", agile_header,
                   tcg::final_events_table(2, {malformed_final, final_one}), 0},
        // The count is the low 32 bits of NumberOfEvents, taken as signed.
        final_case{"count_from_low_32_bits", agile_header,
                   tcg::final_events_table(0x100000001, {final_one, final_two}), one_size},
        final_case{"negative_count", agile_header,
                   tcg::final_events_table(0x80000000, {final_one, final_two}), 0},
        final_case{"count_of_minus_one", agile_header,
                   tcg::final_events_table(0xFFFFFFFF, {final_one, final_two}), 0},
        final_case{"main_log_without_spec_id_header", tcg::sha1_event(0, 8, 40), final_table, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Failures ---------------------------------------------------------------------

TEST(event_log, allocation_failure_is_reported) {
  // The protocol offers a valid log, so the refused pool allocation is the only reason for the
  // missing record.
  stub_machine m(sim::scenario()
                     .tcg2(tcg2_with({log_of(agile, agile_log)}))
                     .fail(sim::service::allocate_pool, 1, EFI_OUT_OF_RESOURCES));
  collect_event_log();
  EXPECT_EQ(m.config_table(event_log_table_guid), nullptr);
  EXPECT_EQ(console_lines(m), "EFI stub: ERROR: Unable to allocate memory for event log\n");
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

TEST(event_log, installation_failure_frees_the_record_silently) {
  // Here the record has been allocated and only its installation is refused, so it has to be freed
  // again. Unlike a failed allocation, this prints nothing.
  stub_machine m(sim::scenario()
                     .tcg2(tcg2_with({log_of(agile, agile_log)}))
                     .fail(sim::service::install_configuration_table, 1, EFI_OUT_OF_RESOURCES));
  collect_event_log();
  EXPECT_EQ(m.config_table(event_log_table_guid), nullptr);
  EXPECT_EQ(console_lines(m), "");
  EXPECT_TRUE(sim::nothing_left_behind(m));
  // Freeing the record twice, or with a wrong address, should show up here even though nothing is
  // left behind.
  EXPECT_TRUE(m.misuse().empty());
}

}  // namespace
