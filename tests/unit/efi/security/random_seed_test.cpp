// The random seed: every combination of the firmware RNG, the variable
// "RandomSeed" and an earlier loader's table, with the record's contents,
// the variable's deletion, the zeroing of every discarded copy, and the
// failure paths with their warnings.
#include "efi/security/random_seed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "efi/kernel_tables.h"
#include "efi_memory.h"
#include "tests/unit/efi/console_text.h"
#include "tests/unit/efi/stub_machine.h"

namespace {

constexpr uint32_t variable_attributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
const std::u16string variable_name = u"RandomSeed";

const std::string allocation_warning =
    "EFI stub: WARNING: Failed to allocate memory for RNG seed.\n";
const std::string no_seed_warning =
    "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n";
// Has no newline at its end, unlike the two warnings above, so in an expected text it can only
// come last.
const std::string retain_warning = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

// Counts upwards from the first byte and wraps at 256: pattern(3, 0x10) is 10 11 12. The different
// starting bytes used below let a mismatch show which source a byte came from, or that sources
// were joined in the wrong order.
std::vector<uint8_t> pattern(uint32_t count, uint8_t first) {
  std::vector<uint8_t> bytes(count);
  for (uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

// The firmware RNG's first 32 bytes, the variable's value and the earlier
// table's seed bytes.
const std::vector<uint8_t> rng_stream = pattern(64, 0x10);
// The longest value in the table of cases, 64 bytes, runs from 0x80 to 0xBF and so shares no byte
// with the 32 bytes expected from the RNG, 0x10 to 0x2F.
std::vector<uint8_t> variable_value(uint32_t bytes) { return pattern(bytes, 0x80); }
std::vector<uint8_t> earlier_seed(uint32_t bytes) { return pattern(bytes, 0xC0); }

// Lays out a table as a little-endian 32-bit size followed by the seed. The size does not count
// its own four bytes: size 513 starts with 01 02 00 00 and makes a table of 517 bytes.
std::vector<uint8_t> earlier_table(uint32_t size) {
  std::vector<uint8_t> table = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                                static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
  const std::vector<uint8_t> seed = earlier_seed(size);
  table.insert(table.end(), seed.begin(), seed.end());
  return table;
}

enum class rng_kind {
  absent,
  working,
  raw_unsupported,      // only the firmware's default algorithm
  fails_after_writing,  // writes its bytes, then reports a device error
};
enum class source { rng, variable, earlier };

// One combination of sources and at most one injected failure, followed by what must come of it. A
// row is turned into firmware by scenario_of and into the expected bytes by expected_seed, so both
// read the same sizes.
struct seed_case {
  const char* name;
  rng_kind rng;
  uint32_t variable_bytes;          // 0: no variable
  bool variable_protected;          // its deletion fails
  // Empty means no table at all, while 0 means an installed table that holds no seed bytes; the
  // two are separate cases.
  std::optional<uint32_t> earlier;  // an earlier table of this size
  sim::service failing;             // one injected failure, at call failing_nth (0: none)
  uint32_t failing_nth;
  // Expected.
  EFI_STATUS result;
  std::vector<source> seed;  // the record's sources in order; empty: no record
  // Four bytes for the size word plus the room planned for the sources, whether or not they
  // deliver: 32 for a present RNG, the variable's size, and the earlier seed if it has 1 to 512
  // bytes. With all three, 4 + 32 + 16 + 100 = 152. An RNG that fails still leaves its 32 bytes in
  // the allocation.
  uint32_t record_bytes;     // the record's allocation
  std::string messages;
  // Independent of the result: when the installation fails, the variable is already gone although
  // no record was published.
  bool variable_deleted;
  bool earlier_merged;
};

sim::scenario scenario_of(const seed_case& c) {
  sim::scenario s;
  if (c.rng != rng_kind::absent) {
    // The second field tells whether the raw algorithm is supported; the third is the status
    // reported by a request that is served.
    sim::rng_setup rng{rng_stream, c.rng != rng_kind::raw_unsupported, EFI_SUCCESS};
    if (c.rng == rng_kind::fails_after_writing) rng.status = EFI_DEVICE_ERROR;
    s.rng(rng);
  }
  if (c.variable_bytes != 0) {
    // The variable's vendor GUID is the same GUID under which the configuration table is
    // installed.
    s.variable(variable_name, random_seed_table_guid, variable_attributes,
               variable_value(c.variable_bytes), c.variable_protected);
  }
  // Tests whether the optional is set, not its value, so a size of 0 still installs a table made
  // of the size word alone.
  if (c.earlier) s.config_table_bytes(random_seed_table_guid, earlier_table(*c.earlier));
  // Injected failures in these rows report EFI_DEVICE_ERROR, which is why that status recurs in
  // the result column; a protected variable fails with EFI_WRITE_PROTECTED instead.
  if (c.failing_nth != 0) s.fail(c.failing, c.failing_nth, EFI_DEVICE_ERROR);
  return s;
}

// Joins the sources in the order the row lists them, without the size word. For the RNG, the
// variable and an earlier table of 16 and 100 bytes this gives 32 + 16 + 100 = 148 bytes.
std::vector<uint8_t> expected_seed(const seed_case& c) {
  std::vector<uint8_t> seed;
  for (source part : c.seed) {
    std::vector<uint8_t> bytes;
    // The stream holds 64 bytes but only the first 32 belong in the seed, so a request for too
    // many would change the record.
    if (part == source::rng) bytes.assign(rng_stream.begin(), rng_stream.begin() + 32);
    if (part == source::variable) bytes = variable_value(c.variable_bytes);
    // A row that lists source::earlier must also set the earlier size, since the optional is
    // dereferenced unchecked.
    if (part == source::earlier) bytes = earlier_seed(*c.earlier);
    seed.insert(seed.end(), bytes.begin(), bytes.end());
  }
  return seed;
}

// True for an empty range as well, which the check of the unfilled room relies on when the sources
// fill the record completely.
bool all_zero(const std::vector<uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

class random_seed : public ::testing::TestWithParam<seed_case> {};

TEST_P(random_seed, gathers_publishes_and_zeroes) {
  const seed_case& c = GetParam();
  stub_machine m(scenario_of(c));
  // Must be fetched before the call, because a successful installation replaces the entry and the
  // old address could no longer be looked up.
  void* const earlier = m.config_table(random_seed_table_guid);

  EXPECT_EQ(install_random_seed(), c.result);
  EXPECT_EQ(console_lines(m), c.messages);

  void* const table = m.config_table(random_seed_table_guid);
  const sim::leftovers left = m.left_behind();
  if (c.seed.empty()) {
    // Compares addresses, so a copy of the earlier table would not pass; with no earlier table
    // both sides are null.
    EXPECT_EQ(table, earlier) << "the earlier table (or none) stays installed";
    EXPECT_TRUE(left.empty()) << left;
  } else {
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table, earlier);
    const sim::allocation* block = m.memory().pool_block(table);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->by, sim::owner::stub);
    // The record has to outlive boot services for the kernel to read it. Memory of this type is
    // kept when they end, whereas loader and boot-services data may then be reused.
    EXPECT_EQ(block->type, EfiACPIReclaimMemory);
    EXPECT_EQ(block->bytes, c.record_bytes);
    auto* record = static_cast<random_seed_record*>(table);
    const std::vector<uint8_t> seed = expected_seed(c);
    // Fatal, because the size then bounds the reads from the record below; a wrong size could take
    // them past the allocation.
    ASSERT_EQ(record->size, seed.size());
    const uint8_t* bytes = random_seed_bytes(record);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + record->size), seed);
    // Room a source did not fill holds nothing of any source.
    const uint8_t* end = static_cast<const uint8_t*>(table) + block->bytes;
    // When a working variable follows a failed RNG, 52 bytes are allocated and 4 + 16 are used, so
    // the last 32 must be zero. This also catches bytes the RNG wrote before it reported its
    // error.
    EXPECT_TRUE(all_zero(std::vector<uint8_t>(bytes + record->size, end)));
    // The published record is the only thing that may remain; an earlier table that was merged
    // must be neither installed nor allocated any more.
    EXPECT_EQ(left.allocations.size(), 1u) << left;
    EXPECT_EQ(left.tables.size(), 1u) << left;
  }

  // Every record the stub gave back was zeroed first.
  for (const sim::freed_pool_block& freed : m.memory().freed_pool()) {
    // Limited to blocks the stub allocated. The earlier table belongs to another owner and keeps
    // its size word when freed, so it would fail this check and is examined separately below.
    if (freed.allocated_by == sim::owner::stub) {
      EXPECT_TRUE(all_zero(freed.contents)) << "a discarded record still holds seed bytes";
    }
  }
  if (earlier != nullptr) {
    // Searches by start address, since the stub may have freed blocks of its own as well.
    const auto freed = std::find_if(m.memory().freed_pool().begin(), m.memory().freed_pool().end(),
                                    [earlier](const sim::freed_pool_block& b) {
                                      return b.start == reinterpret_cast<uintptr_t>(earlier);
                                    });
    if (c.earlier_merged) {
      // Fatal, because the iterator is dereferenced next.
      ASSERT_NE(freed, m.memory().freed_pool().end()) << "the merged table was not freed";
      const std::vector<uint8_t> original = earlier_table(*c.earlier);
      EXPECT_EQ(std::vector<uint8_t>(freed->contents.begin(), freed->contents.begin() + 4),
                std::vector<uint8_t>(original.begin(), original.begin() + 4))
          << "the size word stays";
      // From the fifth byte on, the old seed must be wiped before the block goes back to the pool,
      // or a copy of bytes now in the new record would stay in free memory.
      EXPECT_TRUE(
          all_zero(std::vector<uint8_t>(freed->contents.begin() + 4, freed->contents.end())));
    } else {
      EXPECT_EQ(freed, m.memory().freed_pool().end()) << "a table not merged was freed";
      // Establishes that the block is still allocated before its bytes are read through the old
      // pointer.
      ASSERT_NE(m.memory().pool_block(earlier), nullptr) << "a table not merged was freed";
      const auto* kept = static_cast<const uint8_t*>(earlier);
      // Compares the size word and the whole seed, so wiping a table that was not merged would
      // fail even if the table stayed installed.
      EXPECT_EQ(std::vector<uint8_t>(kept, kept + 4 + *c.earlier), earlier_table(*c.earlier));
    }
  }

  // The variable may be absent for two reasons, deletion or never having existed, and the row
  // distinguishes them by variable_bytes.
  EXPECT_EQ(!m.variables().find(variable_name, random_seed_table_guid).has_value(),
            c.variable_deleted || c.variable_bytes == 0);
  EXPECT_TRUE(m.misuse().empty());
}

// Fills the failing column of rows without an injected failure. It is never passed to the
// scenario, because those rows have failing_nth 0.
const sim::service none = sim::service::count_;
const sim::service get_rng = sim::service::rng_get_rng;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, random_seed,
    ::testing::Values(
        seed_case{"rng_only", rng_kind::working, 0, false, {}, none, 0,
                  EFI_SUCCESS, {source::rng}, 36, "", false, false},
        seed_case{"raw_algorithm_unsupported", rng_kind::raw_unsupported, 0, false, {}, none, 0,
                  EFI_SUCCESS, {source::rng}, 36, "", false, false},
        seed_case{"rng_and_variable", rng_kind::working, 64, false, {}, none, 0,
                  EFI_SUCCESS, {source::rng, source::variable}, 100, "", true, false},
        seed_case{"variable_only", rng_kind::absent, 16, false, {}, none, 0,
                  EFI_SUCCESS, {source::variable}, 20, "", true, false},
        seed_case{"failing_rng_with_variable", rng_kind::working, 16, false, {}, get_rng, 1,
                  EFI_SUCCESS, {source::variable}, 52, "", true, false},
        seed_case{"rng_failing_after_writing_with_variable", rng_kind::fails_after_writing, 16,
                  false, {}, none, 0, EFI_SUCCESS, {source::variable}, 52, "", true, false},
        // A value read but not deleted is never used.
        seed_case{"variable_not_deleted", rng_kind::working, 64, true, {}, none, 0,
                  EFI_SUCCESS, {source::rng}, 100, "", false, false},
        seed_case{"variable_not_read", rng_kind::working, 64, false, {},
                  sim::service::get_variable, 2, EFI_SUCCESS, {source::rng}, 100, "", false,
                  false},
        seed_case{"every_source", rng_kind::working, 16, false, 100, none, 0,
                  EFI_SUCCESS, {source::rng, source::variable, source::earlier}, 152, "", true,
                  true},
        seed_case{"earlier_table_at_merge_limit", rng_kind::working, 0, false, 512, none, 0,
                  EFI_SUCCESS, {source::rng, source::earlier}, 548, "", false, true},
        seed_case{"earlier_table_over_merge_limit", rng_kind::working, 0, false, 513, none, 0,
                  EFI_SUCCESS, {source::rng}, 36, "", false, false},
        seed_case{"empty_earlier_table", rng_kind::working, 0, false, 0, none, 0,
                  EFI_SUCCESS, {source::rng}, 36, "", false, false},
        // Nothing to gather: nothing happens at all.
        seed_case{"no_source_but_earlier_table", rng_kind::absent, 0, false, 100, none, 0,
                  EFI_NOT_FOUND, {}, 0, "", false, false},
        seed_case{"no_source", rng_kind::absent, 0, false, {}, none, 0,
                  EFI_NOT_FOUND, {}, 0, "", false, false},
        // An earlier table's seed alone is never republished.
        seed_case{"failing_rng_with_earlier_table", rng_kind::working, 0, false, 100, get_rng, 1,
                  EFI_DEVICE_ERROR, {}, 0, no_seed_warning + retain_warning, false, false},
        seed_case{"failing_rng_alone", rng_kind::working, 0, false, {}, get_rng, 1,
                  EFI_DEVICE_ERROR, {}, 0, no_seed_warning, false, false},
        seed_case{"rng_failing_after_writing_alone", rng_kind::fails_after_writing, 0, false, {},
                  none, 0, EFI_DEVICE_ERROR, {}, 0, no_seed_warning, false, false},
        seed_case{"variable_read_fails_without_rng", rng_kind::absent, 16, false, {},
                  sim::service::get_variable, 2, EFI_DEVICE_ERROR, {}, 0, no_seed_warning, false,
                  false},
        seed_case{"variable_deletion_fails_without_rng", rng_kind::absent, 16, true, {}, none, 0,
                  EFI_WRITE_PROTECTED, {}, 0, no_seed_warning, false, false},
        seed_case{"allocation_fails_with_earlier_table", rng_kind::working, 0, false, 513,
                  sim::service::allocate_pool, 1, EFI_DEVICE_ERROR, {}, 0,
                  allocation_warning + retain_warning, false, false},
        seed_case{"allocation_fails", rng_kind::working, 16, false, {},
                  sim::service::allocate_pool, 1, EFI_DEVICE_ERROR, {}, 0, allocation_warning,
                  false, false},
        // The variable was consumed, but the seed reaches nobody; the
        // earlier table stays as it was.
        seed_case{"installation_fails", rng_kind::working, 16, false, 100,
                  sim::service::install_configuration_table, 1, EFI_DEVICE_ERROR, {}, 0,
                  no_seed_warning + retain_warning, true, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(random_seed_rng, raw_algorithm_first_then_the_default) {
  // The false marks the raw algorithm as unsupported, so the first request is refused and the
  // default algorithm has to supply the seed.
  stub_machine m(sim::scenario().rng({rng_stream, false, EFI_SUCCESS}));
  ASSERT_EQ(install_random_seed(), EFI_SUCCESS);
  const std::vector<sim::rng_call>& calls = m.rng()->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].asked, sim::rng_call::algorithm::raw);
  EXPECT_EQ(calls[1].asked, sim::rng_call::algorithm::firmware_default);
  // The second request still asks for the full 32 bytes.
  EXPECT_EQ(calls[1].length, 32u);
}

// Only EFI_UNSUPPORTED earns the second call.
TEST(random_seed_rng, other_failures_are_not_retried) {
  stub_machine m(
      sim::scenario().rng({rng_stream, true, EFI_SUCCESS}).fail(get_rng, 1, EFI_NOT_READY));
  // The status is left unchecked here, as only the number of requests matters.
  install_random_seed();
  EXPECT_EQ(m.calls(get_rng), 1u);
}

// The value is read into the room the probe sized: when it grows in between,
// the read is refused, and the room (not the new size) is zeroed.
TEST(random_seed_variable, value_grown_after_the_probe_is_left_alone) {
  // The first GetVariable call is the probe and sees 16 bytes. The hook runs before the second,
  // the read, and replaces the value with one of 80 bytes that no longer fits.
  stub_machine m(
      sim::scenario()
          .rng({rng_stream, true, EFI_SUCCESS})
          .variable(variable_name, random_seed_table_guid, variable_attributes, variable_value(16))
          .before(sim::service::get_variable, 2, [](sim::machine& machine) {
            machine.variables().add(
                {variable_name, random_seed_table_guid, variable_attributes, variable_value(80)});
          }));
  ASSERT_EQ(install_random_seed(), EFI_SUCCESS);
  auto* record = static_cast<random_seed_record*>(m.config_table(random_seed_table_guid));
  ASSERT_NE(record, nullptr);
  // Only the RNG's bytes count; the refused read adds nothing to the size.
  EXPECT_EQ(record->size, 32u);
  // Sized from the probe, 4 + 32 + 16; the grown value would have needed 116.
  EXPECT_EQ(m.memory().pool_block(record)->bytes, 52u);
  // A value that was not read must not be deleted either, so it stays available for a later boot.
  EXPECT_TRUE(m.variables().find(variable_name, random_seed_table_guid).has_value());
  EXPECT_TRUE(m.misuse().empty());
}

TEST(random_seed_variable, deleted_with_empty_attributes_and_no_data) {
  stub_machine m(sim::scenario().variable(variable_name, random_seed_table_guid,
                                          variable_attributes, variable_value(16)));
  ASSERT_EQ(install_random_seed(), EFI_SUCCESS);
  EXPECT_FALSE(m.variables().find(variable_name, random_seed_table_guid).has_value());
  // A single SetVariable call has to do the whole removal, with no overwriting beforehand.
  EXPECT_EQ(m.calls(sim::service::set_variable), 1u);
}

// Raw is supported here, yet the one request must name the default algorithm: rng_fill does not
// try raw first as install_random_seed does.
TEST(rng_fill, fills_from_the_default_algorithm) {
  stub_machine m(sim::scenario().rng({rng_stream, true, EFI_SUCCESS}));
  uint8_t buffer[8] = {};
  EXPECT_EQ(rng_fill(sizeof buffer, buffer), EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8),
            std::vector<uint8_t>(rng_stream.begin(), rng_stream.begin() + 8));
  ASSERT_EQ(m.rng()->calls().size(), 1u);
  EXPECT_EQ(m.rng()->calls()[0].asked, sim::rng_call::algorithm::firmware_default);
}

TEST(rng_fill, without_rng_returns_the_lookup_status) {
  stub_machine m;
  uint8_t buffer[8] = {};
  // EFI_NOT_FOUND comes from the failed protocol lookup and is passed on as it is.
  EXPECT_EQ(rng_fill(sizeof buffer, buffer), EFI_NOT_FOUND);
}

}  // namespace
