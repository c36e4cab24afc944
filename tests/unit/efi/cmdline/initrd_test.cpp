// load_initrd: the initrd a loader offers on the initrd media device path
// (measured) or the files "initrd=" names, published as initrd_record; and
// what a failure leaves (nothing).
#include "efi/cmdline/initrd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi/cmdline/options.h"
#include "efi_guids.h"
#include "tests/sim_firmware/device_path.h"
#include "tests/unit/efi/cmdline/file_fixture.h"
#include "tests/unit/efi/console_text.h"
#include "tests/unit/efi/stub_machine.h"

namespace {

using sim::service;

constexpr EFI_GUID disk_guid = {0x1a2b3c4d, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
// Lies above the hard limit, so it sets no tighter bound and the hard limit is the one that counts
// in these tests.
constexpr uint32_t soft_limit = 0xFFFFFFFF;
// The last usable address, not one past it. It halves the 128 MB of RAM, so a buffer placed
// without regard to the limit can land above it and be noticed.
constexpr uint32_t hard_limit = 0x43FFFFFF;  // RAM runs from 0x40000000 to 0x48000000

// i * 13 alone would repeat after 256 bytes; i >> 8 adds one more for each further 256, so a block
// copied to the wrong page differs. The first byte equals the seed, which keeps the three files
// apart.
std::vector<uint8_t> data(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
  return bytes;
}

// 6000 bytes need two pages and do not fill the second, so a size rounded up to whole pages would
// not pass as the initrd's size.
const std::vector<uint8_t> media_initrd = data(6000, 1);
// Together with file_b this makes 5000 bytes, so joining the two crosses a page boundary although
// either file alone fits in one page.
const std::vector<uint8_t> file_a = data(3000, 2);
const std::vector<uint8_t> file_b = data(2000, 3);

// The stub loaded from volume "disk", which holds \a and \b.
sim::scenario with_options(const std::u16string& options) {
  return sim::scenario().load_options(options).image_device("disk").volume(
      "disk", {sim::device_path().vendor_hardware(disk_guid).bytes(),
               {file(u"\\a", file_a), file(u"\\b", file_b)}});
}

// The same, with a loader offering an initrd on the media device path.
sim::scenario offering(const std::vector<uint8_t>& initrd, const std::u16string& options) {
  // Adds the loader on top of the volume, so a test can offer both sources and see which one is
  // taken, or whether the option files serve as the fallback.
  return with_options(options).load_file2(
      "initrd_loader",
      {sim::device_path().vendor_media(QUARN_EFI_INITRD_MEDIA_GUID).bytes(), initrd});
}

// Null when no table with this GUID is installed; expect_nothing_left relies on that.
const initrd_record* record(const sim::machine& m) {
  return static_cast<const initrd_record*>(m.config_table(QUARN_EFI_INITRD_MEDIA_GUID));
}

// The record's base is a machine address that the test process can read directly. The pages must
// still be allocated when this is called.
std::vector<uint8_t> published_bytes(const initrd_record& r) {
  const auto* start = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(r.base));
  return {start, start + r.size};
}

// Published: the initrd below the hard limit, its pages and its record the
// only things left, the record installed.
void expect_published(const stub_machine& m, const std::vector<uint8_t>& initrd) {
  const initrd_record* r = record(m);
  // A fatal failure in a helper ends the helper and not the test that called it.
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->size, initrd.size());
  EXPECT_EQ(published_bytes(*r), initrd);
  // The sum is the address one past the last byte, hence the + 1 on the inclusive limit. Both
  // sides are widened to 64 bits so that neither can wrap.
  EXPECT_LE(uint64_t{r->base} + r->size, uint64_t{hard_limit} + 1);

  const sim::leftovers left = m.left_behind();
  // One pool block for the record and one block of pages for the initrd; a buffer left over from
  // probing, joining or measuring would make it more.
  ASSERT_EQ(left.allocations.size(), 2u) << left;
  for (const sim::allocation& a : left.allocations) {
    EXPECT_EQ(a.type, EfiLoaderData);
    if (a.what == sim::allocation::kind::pool) {
      EXPECT_EQ(a.start, reinterpret_cast<uintptr_t>(r));
      EXPECT_EQ(a.bytes, 8u);
    } else {
      // The initrd starts at the very beginning of its pages, so the base in the record is also
      // the address to free.
      EXPECT_EQ(a.start, r->base);
    }
  }
  ASSERT_EQ(left.tables.size(), 1u);
  EXPECT_TRUE(guid_equal(left.tables[0].guid, QUARN_EFI_INITRD_MEDIA_GUID));
  EXPECT_EQ(left.open_files, 0u);
  EXPECT_TRUE(m.misuse().empty());
}

void expect_nothing_left(const stub_machine& m) {
  EXPECT_EQ(record(m), nullptr);
  EXPECT_TRUE(sim::nothing_left_behind(m));
  EXPECT_TRUE(m.misuse().empty());
}

class initrd : public ::testing::Test {
 protected:
  // noinitrd_flag is a global of the stub and outlives a test. It is cleared on both sides so that
  // the one test that sets it cannot switch off loading in a later one.
  void SetUp() override { noinitrd_flag = 0; }
  void TearDown() override { noinitrd_flag = 0; }
};

// Kept with the raw line end, because console() is compared with plain "\r\n" here, unlike the
// escaped text of sim::readable.
constexpr char loaded_from_media_path[] =
    "EFI stub: Loaded initrd from QUARN_EFI_INITRD_MEDIA_GUID device path\r\n";
constexpr char loaded_from_option[] = "EFI stub: Loaded initrd from command line option\r\n";

TEST_F(initrd, media_path_template_is_the_vendor_node_and_the_end_node) {
  const uint8_t expected[24] = {0x04, 0x03, 0x14, 0x00, 0x27, 0xE4, 0x68, 0x55,
                                0xFC, 0x68, 0x3D, 0x4F, 0xAC, 0x74, 0xCA, 0x55,
                                0x52, 0x31, 0xCC, 0x68, 0x7F, 0xFF, 0x04, 0x00};
  // Compared as raw bytes because firmware walks a device path as packed nodes: the 4-byte end
  // node must follow the 20-byte vendor node directly, without padding.
  EXPECT_EQ(memcmp(&initrd_media_path, expected, sizeof expected), 0);
}

TEST_F(initrd, from_the_media_path_is_measured_and_wins_over_the_option) {
  stub_machine m{offering(media_initrd, u"initrd=a").tcg2()};
  EXPECT_EQ(load_initrd(m.loaded_image(), soft_limit, hard_limit), EFI_SUCCESS);
  expect_published(m, media_initrd);
  EXPECT_EQ(console(m),
            std::string(loaded_from_media_path) + "EFI stub: Measured initrd data into PCR 9\r\n");
  // No file was opened, so the option was not merely overruled afterwards: its files were never
  // touched.
  EXPECT_TRUE(m.files().opens().empty());

  const std::vector<sim::measurement_call>& measured = m.tcg2()->measurements();
  ASSERT_EQ(measured.size(), 1u);
  // The measurement covers the published bytes in their final place, not an earlier copy.
  EXPECT_EQ(measured[0].data_address, record(m)->base);
  EXPECT_EQ(measured[0].data, media_initrd);
  // The id read below takes up bytes 18 to 21, so the event must have at least 22.
  ASSERT_GE(measured[0].event.size(), 22u);
  uint32_t tagged_event_id = 0;
  memcpy(&tagged_event_id, measured[0].event.data() + 18, 4);
  EXPECT_EQ(tagged_event_id, 0x8F3B22ECu);

  // The loader was asked as edk2 expects: a probe, then the whole file.
  const std::vector<sim::load_file_call>& calls = m.load_files().on("initrd_loader").calls();
  // The first call passes no buffer and learns the size; the second passes a buffer of exactly
  // that size, 6000 bytes.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[0].buffer_given);
  EXPECT_EQ(calls[0].buffer_size, 0u);
  EXPECT_TRUE(calls[1].buffer_given);
  EXPECT_EQ(calls[1].buffer_size, media_initrd.size());
}

TEST_F(initrd, without_a_measuring_protocol_there_is_no_measured_message) {
  // The same loader without the measuring protocol: the load still succeeds and just the second
  // message is missing.
  stub_machine m{offering(media_initrd, u"")};
  EXPECT_EQ(load_initrd(m.loaded_image(), soft_limit, hard_limit), EFI_SUCCESS);
  expect_published(m, media_initrd);
  EXPECT_EQ(console(m), loaded_from_media_path);
}

TEST_F(initrd, noinitrd_loads_nothing_from_either_source) {
  // Set before the load, with both sources on offer. The empty call log shows that the flag is
  // checked before any firmware service is called, and the result is still success.
  noinitrd_flag = 1;
  stub_machine m{offering(media_initrd, u"initrd=a")};
  EXPECT_EQ(load_initrd(m.loaded_image(), soft_limit, hard_limit), EFI_SUCCESS);
  EXPECT_TRUE(m.call_log().empty());
  EXPECT_EQ(console(m), "");
  expect_nothing_left(m);
}

TEST_F(initrd, no_source_is_success_without_a_record_or_message) {
  // The options name no initrd and no loader offers one. A boot without an initrd is normal, so
  // this must not be turned into an error.
  stub_machine m{with_options(u"root=/dev/vda")};
  EXPECT_EQ(load_initrd(m.loaded_image(), soft_limit, hard_limit), EFI_SUCCESS);
  EXPECT_EQ(console(m), "");
  expect_nothing_left(m);
}

TEST_F(initrd, option_files_are_joined_into_one_record_unmeasured) {
  stub_machine m{with_options(u"initrd=a initrd=b").tcg2()};
  EXPECT_EQ(load_initrd(m.loaded_image(), soft_limit, hard_limit), EFI_SUCCESS);
  expect_published(m, joined(file_a, file_b));
  EXPECT_EQ(console(m), loaded_from_option);
  // The measuring protocol is there but stays unused: an initrd from the option files is not
  // measured, unlike one from the media path.
  EXPECT_TRUE(m.tcg2()->measurements().empty());
}

TEST_F(initrd, option_on_a_device_without_a_file_system_only_reports_the_volume) {
  // For this same setup load_option_files gives EFI_UNSUPPORTED. load_initrd turns that into
  // success, so the boot goes on after the one message about the volume.
  stub_machine m{sim::scenario().load_options(u"initrd=a").image_device("net")};
  EXPECT_EQ(load_initrd(m.loaded_image(), soft_limit, hard_limit), EFI_SUCCESS);
  EXPECT_EQ(console(m), "EFI stub: ERROR: Failed to handle fs_proto\r\n");
  expect_nothing_left(m);
}

TEST_F(initrd, option_file_failure_is_reported_twice) {
  // The first message comes from opening the file, the second from load_initrd with the final
  // status: 0x8000000e is the error bit plus 14, EFI_NOT_FOUND.
  stub_machine m{with_options(u"initrd=missing")};
  EXPECT_EQ(load_initrd(m.loaded_image(), soft_limit, hard_limit), EFI_NOT_FOUND);
  EXPECT_EQ(console(m),
            "EFI stub: ERROR: Failed to open file: missing\r\n"
            "EFI stub: ERROR: Failed to load initrd: 0x8000000e\r\n");
  expect_nothing_left(m);
}

// A failure on the media path: EFI_NOT_FOUND from the device-path lookup or
// the page allocation falls back to the "initrd=" files, anything else ends
// with one message and nothing left.
struct media_failure_case {
  const char* name;
  service which;
  // Counts calls of the service from 1: for load_file2, 1 is the probe for the size and 2 the
  // actual load.
  uint32_t nth;
  EFI_STATUS injected;
  // Can differ from the injected status: a failing load_file2 comes back as EFI_LOAD_ERROR
  // whatever it returned. A probe that succeeds is refused as well, since without a buffer the
  // expected answer is that the buffer is too small.
  EFI_STATUS status;
  const char* message;  // null: the option files were loaded instead
};

class initrd_media_failure : public initrd,
                             public ::testing::WithParamInterface<media_failure_case> {};

TEST_P(initrd_media_failure, falls_back_or_reports_and_frees) {
  const media_failure_case& c = GetParam();
  // Without a measuring protocol the first pool allocation is the record, which
  // "record_allocation_fails" depends on.
  stub_machine m{offering(media_initrd, u"initrd=a").fail(c.which, c.nth, c.injected)};
  EXPECT_EQ(load_initrd(m.loaded_image(), soft_limit, hard_limit), c.status);
  if (c.message == nullptr) {
    // The fallback publishes the file the option names, 3000 bytes, and nothing of the media
    // initrd.
    expect_published(m, file_a);
    EXPECT_EQ(console(m), loaded_from_option);
  } else {
    EXPECT_EQ(console(m), c.message);
    expect_nothing_left(m);
    // An error that is not a fallback must not lead to the option files being tried.
    EXPECT_TRUE(m.files().opens().empty());
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    steps, initrd_media_failure,
    ::testing::Values(
        media_failure_case{"lookup_not_found", service::locate_device_path, 1, EFI_NOT_FOUND,
                           EFI_SUCCESS, nullptr},
        media_failure_case{"lookup_fails", service::locate_device_path, 1, EFI_DEVICE_ERROR,
                           EFI_DEVICE_ERROR,
                           "EFI stub: ERROR: Failed to load initrd: 0x80000007\r\n"},
        media_failure_case{"protocol_not_found", service::handle_protocol, 1, EFI_NOT_FOUND,
                           EFI_SUCCESS, nullptr},
        media_failure_case{"protocol_fails", service::handle_protocol, 1, EFI_UNSUPPORTED,
                           EFI_UNSUPPORTED,
                           "EFI stub: ERROR: Failed to load initrd: 0x80000003\r\n"},
        media_failure_case{"probe_fails", service::load_file2, 1, EFI_DEVICE_ERROR,
                           EFI_LOAD_ERROR,
                           "EFI stub: ERROR: Failed to load initrd: 0x80000001\r\n"},
        media_failure_case{"probe_succeeds", service::load_file2, 1, EFI_SUCCESS, EFI_LOAD_ERROR,
                           "EFI stub: ERROR: Failed to load initrd: 0x80000001\r\n"},
        media_failure_case{"pages_not_found", service::allocate_pages, 1, EFI_NOT_FOUND,
                           EFI_SUCCESS, nullptr},
        media_failure_case{"pages_fail", service::allocate_pages, 1, EFI_OUT_OF_RESOURCES,
                           EFI_OUT_OF_RESOURCES,
                           "EFI stub: ERROR: Failed to load initrd: 0x80000009\r\n"},
        media_failure_case{"load_fails", service::load_file2, 2, EFI_DEVICE_ERROR,
                           EFI_LOAD_ERROR,
                           "EFI stub: ERROR: Failed to load initrd: 0x80000001\r\n"},
        media_failure_case{"record_allocation_fails", service::allocate_pool, 1,
                           EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
                           "EFI stub: Loaded initrd from QUARN_EFI_INITRD_MEDIA_GUID device "
                           "path\r\nEFI stub: ERROR: Failed to load initrd: 0x80000009\r\n"},
        media_failure_case{"record_install_fails", service::install_configuration_table, 1,
                           EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
                           "EFI stub: Loaded initrd from QUARN_EFI_INITRD_MEDIA_GUID device "
                           "path\r\nEFI stub: ERROR: Failed to load initrd: 0x80000009\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(initrd, option_files_record_failure_frees_the_joined_buffer) {
  // Installing the table is the last step, so the joined pages and the record both exist when it
  // fails and both have to be freed. The message about the loaded files has already been printed
  // by then.
  stub_machine m{with_options(u"initrd=a initrd=b")
                     .fail(service::install_configuration_table, 1, EFI_OUT_OF_RESOURCES)};
  EXPECT_EQ(load_initrd(m.loaded_image(), soft_limit, hard_limit), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(console(m), std::string(loaded_from_option) +
                            "EFI stub: ERROR: Failed to load initrd: 0x80000009\r\n");
  expect_nothing_left(m);
}

TEST_F(initrd, initrd_that_grows_after_the_probe_is_refused) {
  // The hook runs just before the second load call, when the buffer for 6000 bytes exists but the
  // loader now holds 6001.
  stub_machine m{offering(media_initrd, u"").before(service::load_file2, 2, [](sim::machine& s) {
    s.load_files().on("initrd_loader").contents().push_back(0);
  })};
  EXPECT_EQ(load_initrd(m.loaded_image(), soft_limit, hard_limit), EFI_LOAD_ERROR);
  EXPECT_EQ(console(m), "EFI stub: ERROR: Failed to load initrd: 0x80000001\r\n");
  expect_nothing_left(m);
}

TEST_F(initrd, initrd_that_shrinks_after_the_probe_is_published_as_loaded) {
  stub_machine m{offering(media_initrd, u"").before(service::load_file2, 2, [](sim::machine& s) {
    // The loader now delivers 100 bytes into a buffer meant for 6000. The record must give the
    // size that was loaded, not the size that was probed.
    s.load_files().on("initrd_loader").contents().resize(100);
  })};
  EXPECT_EQ(load_initrd(m.loaded_image(), soft_limit, hard_limit), EFI_SUCCESS);
  expect_published(m, std::vector<uint8_t>(media_initrd.begin(), media_initrd.begin() + 100));
}

}  // namespace
