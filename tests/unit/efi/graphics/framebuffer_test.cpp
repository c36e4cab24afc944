// The framebuffer description: which graphics output is described, how a
// mode's pixel layout becomes the record's fields, and the record's life as a
// configuration table, failures included.
#include "efi/graphics/framebuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "efi/entry/system_table.h"
#include "efi/graphics/video_request.h"
#include "efi_guids.h"
#include "tests/sim_firmware/text.h"
#include "tests/unit/efi/stub_machine.h"

namespace {

// Red takes bits 11 to 15, green 5 to 10 and blue 0 to 4, so the sizes 5, 6 and 5 add up to a
// depth of 16.
constexpr EFI_PIXEL_BITMASK rgb565 = {0xF800, 0x07E0, 0x001F, 0};

// The scan line length defaults to 0 for cases that don't look at it. The layout cases pass their
// own, because scan line bytes and the total are worked out from it.
sim::graphics_mode mode(uint32_t width, uint32_t height, uint32_t format,
                        EFI_PIXEL_BITMASK masks = {}, uint32_t pixels_per_scan_line = 0) {
  return {width, height, format, masks, pixels_per_scan_line, false};
}
sim::graphics_mode bgr(uint32_t width, uint32_t height) {
  return mode(width, height, PixelBlueGreenRedReserved8BitPerColor);
}
sim::graphics_mode blt(uint32_t width, uint32_t height) {
  return mode(width, height, PixelBltOnly);
}

// The size of the handle array, as the boot sequence's probe gets it.
uint32_t probe_bytes() {
  // A size of 0 with a null buffer makes LocateHandle report the bytes it needs, which is why
  // EFI_BUFFER_TOO_SMALL is the good outcome here. The scenario must hold at least one graphics
  // output, or the firmware would answer EFI_NOT_FOUND instead.
  UINTN size = 0;
  EXPECT_EQ(boot_services()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr,
                                          &size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  // The result counts bytes, not handles: two devices on a 64-bit machine give 16.
  return static_cast<uint32_t>(size);
}

// Reads the record as raw bytes rather than by field, so bytes that no named field covers have to
// be 0 as well.
bool all_zero(const framebuffer_info* record) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(record);
  for (size_t i = 0; i < sizeof *record; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Turns a record into text so that a mismatch shows names and values rather than a byte dump. The
// one-byte fields are wrapped in int{} because a stream would print a uint8_t as a character. The
// base is printed as two hex halves without padding: 0x2C0001000 reads 2:c0001000.
std::string fields(const framebuffer_info& r) {
  std::ostringstream out;
  out << "type " << int{r.video_type} << ", " << r.width << "x" << r.height << ", depth " << r.depth
      << ", base " << std::hex << r.base_high << ":" << r.base_low << std::dec << ", total "
      << r.total_bytes << ", scanline " << r.scanline_bytes << ", red " << int{r.red_size} << "@"
      << int{r.red_position} << ", green " << int{r.green_size} << "@" << int{r.green_position}
      << ", blue " << int{r.blue_size} << "@" << int{r.blue_position} << ", reserved "
      << int{r.reserved_size} << "@" << int{r.reserved_position} << ", pages " << r.page_count
      << ", flags " << r.capability_flags;
  return out.str();
}

// The video request is global state that outlives a test. It is cleared before and after, so that
// a request left by one test can't change the mode that another sees described.
class framebuffer_test : public ::testing::Test {
 protected:
  void SetUp() override { video_mode_request = {}; }
  void TearDown() override { video_mode_request = {}; }
};

// --- Which graphics output is described -------------------------------------

struct device {
  // Doubles as the device's identity: the test compares this text with the case's described name,
  // so the names within one case must differ.
  const char* handle;
  sim::graphics_mode current;
  bool console_out_device;
};

struct choice_case {
  const char* name;
  std::vector<device> devices;
  // Calls are counted from 1, which leaves 0 free to mean that nothing fails.
  uint32_t failing_handle_protocol;  // this HandleProtocol call fails; 0 for none
  const char* described;             // the handle described; null for none
};

class framebuffer_choice : public framebuffer_test,
                           public ::testing::WithParamInterface<choice_case> {};

// Each device's framebuffer lies at its own base, which tells them apart.
EFI_PHYSICAL_ADDRESS base_of(size_t index) { return 0x90000000 + index * 0x01000000; }

// Runs the record's whole path for one set of devices: build the firmware, create the record, fill
// it, then check either a described device or a clean refusal. The record is told apart by its
// base address, since it carries no handle.
TEST_P(framebuffer_choice, describes_the_expected_device) {
  const choice_case& c = GetParam();
  sim::scenario setup;
  EFI_PHYSICAL_ADDRESS expected_base = 0;
  for (size_t i = 0; i < c.devices.size(); ++i) {
    const device& d = c.devices[i];
    // Each device has a single mode, number 0, which is also its current one. The second device of
    // a case gets base 0x91000000, the first 0x90000000.
    setup.graphics_output(d.handle, {{d.current}, 0, base_of(i), d.console_out_device});
    // Stays 0 when no device should be described; that branch doesn't read it.
    if (c.described != nullptr && std::string(c.described) == d.handle) expected_base = base_of(i);
  }
  if (c.failing_handle_protocol != 0) {
    setup.fail(sim::service::handle_protocol, c.failing_handle_protocol, EFI_UNSUPPORTED);
  }
  stub_machine m(setup);

  framebuffer_info* record = create_framebuffer_info();
  ASSERT_NE(record, nullptr);
  // The probe's size is handed in rather than measured again by the test's callee, so the probe
  // has to run after the stub machine with its devices exists.
  const EFI_STATUS status =
      setup_framebuffer(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, probe_bytes());
  // With no usable device the record must stay untouched and still belongs to the caller, who
  // releases it. After that neither the record, its table entry nor a handle buffer may remain.
  if (c.described == nullptr) {
    EXPECT_EQ(status, EFI_NOT_FOUND);
    EXPECT_TRUE(all_zero(record));
    release_framebuffer_info(record);
    EXPECT_TRUE(sim::nothing_left_behind(m));
  } else {
    EXPECT_EQ(status, EFI_SUCCESS);
    // Comparing the low half is enough, as the bases used here lie below 4 GiB.
    EXPECT_EQ(record->base_low, static_cast<uint32_t>(expected_base));
    EXPECT_EQ(m.config_table(framebuffer_info_table_guid), record);
    // On success the record and its table entry are meant to outlive the call. A second allocation
    // here would mean that a temporary buffer, such as the handle array, was not freed.
    const sim::leftovers left = m.left_behind();
    EXPECT_EQ(left.allocations.size(), 1u) << left;  // the record alone
    EXPECT_EQ(left.tables.size(), 1u) << left;
  }
  // Holds for both branches: finding no usable output is reported by status alone, without a
  // console message.
  EXPECT_EQ(sim::readable(m.console_text()), "");
  EXPECT_TRUE(m.misuse().empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, framebuffer_choice,
    ::testing::Values(
        choice_case{"only_device", {{"gop", bgr(800, 600), false}}, 0, "gop"},
        choice_case{"console_device_wins_over_earlier_one",
                    {{"first", bgr(800, 600), false}, {"second", bgr(1024, 768), true}}, 0,
                    "second"},
        choice_case{"first_usable_without_console_device",
                    {{"first", bgr(800, 600), false}, {"second", bgr(1024, 768), false}}, 0,
                    "first"},
        choice_case{"blt_only_device_passed_over",
                    {{"first", blt(800, 600), false}, {"second", bgr(1024, 768), false}}, 0,
                    "second"},
        choice_case{"unusable_console_device_passed_over",
                    {{"first", blt(800, 600), true}, {"second", bgr(1024, 768), false}}, 0,
                    "second"},
        choice_case{"device_without_interface_passed_over",
                    {{"first", bgr(800, 600), true}, {"second", bgr(1024, 768), false}}, 1,
                    "second"},
        choice_case{"every_device_blt_only",
                    {{"first", blt(800, 600), false}, {"second", blt(1024, 768), true}}, 0,
                    nullptr},
        choice_case{"unknown_pixel_format",
                    {{"gop", mode(800, 600, 0x80000000), false}}, 0, nullptr},
        choice_case{"pixel_format_max", {{"gop", mode(800, 600, PixelFormatMax), false}}, 0,
                    nullptr}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// --- How the mode is described ------------------------------------------------

struct layout_case {
  const char* name;
  // The scan line length in pixels matters here as well as the width: 832 pixels at 32 bits give
  // 3328 bytes per line even though 800 are visible.
  sim::graphics_mode current;
  EFI_PHYSICAL_ADDRESS base;
  framebuffer_info expected;
};

framebuffer_info expected_record(uint16_t width, uint16_t height, uint16_t depth,
                                 uint16_t scanline_bytes, uint32_t total_bytes,
                                 std::vector<uint8_t> fields, uint64_t base) {
  // The empty braces zero the bytes outside the fields set below, which the later memcmp relies
  // on.
  framebuffer_info r{};
  r.video_type = 0x70;
  r.width = width;
  r.height = height;
  r.depth = depth;
  // The 64-bit base is stored as two 32-bit halves: 0x2C0001000 gives low 0xC0001000 and high 2.
  r.base_low = static_cast<uint32_t>(base);
  r.base_high = static_cast<uint32_t>(base >> 32);
  r.total_bytes = total_bytes;
  r.scanline_bytes = scanline_bytes;
  // The list holds size before position for red, green, blue and reserved, in that order. It must
  // have eight entries, because the indexing does no bounds check.
  r.red_size = fields[0];
  r.red_position = fields[1];
  r.green_size = fields[2];
  r.green_position = fields[3];
  r.blue_size = fields[4];
  r.blue_position = fields[5];
  r.reserved_size = fields[6];
  r.reserved_position = fields[7];
  r.page_count = 1;
  // The extra bit goes with a base that needs its high half. At 0x100000000 the low half is 0, yet
  // the high half is 1, so the flags are 3.
  r.capability_flags = r.base_high != 0 ? 3 : 1;
  return r;
}

class framebuffer_layout : public framebuffer_test,
                           public ::testing::WithParamInterface<layout_case> {};

// Compares the same record twice. The text comparison names the field that differs, and the byte
// comparison then catches anything the text leaves out.
TEST_P(framebuffer_layout, fills_the_record) {
  const layout_case& c = GetParam();
  stub_machine m(sim::scenario().graphics_output("gop", {{c.current}, 0, c.base, false}));
  framebuffer_info* record = create_framebuffer_info();
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(setup_framebuffer(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, probe_bytes()),
            EFI_SUCCESS);
  EXPECT_EQ(fields(*record), fields(c.expected));
  EXPECT_EQ(memcmp(record, &c.expected, sizeof *record), 0) << "an unnamed byte is not 0";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, framebuffer_layout,
    ::testing::Values(
        layout_case{"bit_mask_565", mode(800, 600, PixelBitMask, rgb565, 800), 0x80000000,
                    expected_record(800, 600, 16, 1600, 960000, {5, 11, 6, 5, 5, 0, 0, 0},
                                    0x80000000)},
        // FrameBufferSize is never consulted: the size is scan lines times height.
        layout_case{"red_green_blue", mode(1024, 768, PixelRedGreenBlueReserved8BitPerColor, {}, 1024),
                    0x80000000,
                    expected_record(1024, 768, 32, 4096, 3145728, {8, 0, 8, 8, 8, 16, 8, 24},
                                    0x80000000)},
        layout_case{"blue_green_red_with_padded_lines",
                    mode(800, 600, PixelBlueGreenRedReserved8BitPerColor, {}, 832), 0x80000000,
                    expected_record(800, 600, 32, 3328, 1996800, {8, 16, 8, 8, 8, 0, 8, 24},
                                    0x80000000)},
        layout_case{"bit_mask_in_blue_green_red_order",
                    mode(640, 480, PixelBitMask, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 640),
                    0x80000000,
                    expected_record(640, 480, 32, 2560, 1228800, {8, 16, 8, 8, 8, 0, 8, 24},
                                    0x80000000)},
        // Sizes count the gaps inside a mask, and depth is their sum.
        layout_case{"bit_mask_with_gaps", mode(100, 10, PixelBitMask, {0x0F0F, 0, 0, 0}, 100),
                    0x80000000,
                    expected_record(100, 10, 12, 150, 1500, {12, 0, 0, 0, 0, 0, 0, 0},
                                    0x80000000)},
        layout_case{"bit_mask_all_zero", mode(320, 200, PixelBitMask, {}, 320), 0x80000000,
                    expected_record(320, 200, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}, 0x80000000)},
        layout_case{"base_above_4_gib", mode(800, 600, PixelBlueGreenRedReserved8BitPerColor, {}, 800),
                    0x100000000,
                    expected_record(800, 600, 32, 3200, 1920000, {8, 16, 8, 8, 8, 0, 8, 24},
                                    0x100000000)},
        layout_case{"base_with_both_halves",
                    mode(800, 600, PixelBlueGreenRedReserved8BitPerColor, {}, 800), 0x2C0001000,
                    expected_record(800, 600, 32, 3200, 1920000, {8, 16, 8, 8, 8, 0, 8, 24},
                                    0x2C0001000)},
        // Only the low 16 bits of width, height and scan line are kept;
        // the total is the product of the stored values.
        layout_case{"sixteen_bit_fields_cut", mode(70000, 600, PixelRedGreenBlueReserved8BitPerColor, {}, 20000),
                    0x80000000,
                    expected_record(4464, 600, 32, 14464, 8678400, {8, 0, 8, 8, 8, 16, 8, 24},
                                    0x80000000)}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// The layout the kernel reads, byte by byte, independent of the structure.
TEST_F(framebuffer_test, fields_lie_at_their_byte_offsets) {
  // 0x0320 is 800 and 0x0258 is 600. The base is chosen so that its halves, 0x12 and 0x34567890,
  // differ in every byte and a swapped half or byte order shows up.
  stub_machine m(sim::scenario().graphics_output(
      "gop", {{mode(0x0320, 0x0258, PixelBitMask, {0xF800, 0x07E0, 0x001F, 0}, 0x0320)},
              0,
              0x1234567890,
              false}));
  framebuffer_info* record = create_framebuffer_info();
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(setup_framebuffer(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, probe_bytes()),
            EFI_SUCCESS);
  // Starts from zero, so every offset not written below is also checked to be 0 in the record.
  std::vector<uint8_t> expected(64, 0);
  // Writes the value with its lowest byte first. For example, 800 at offset 18 puts 0x20 in byte
  // 18 and 0x03 in byte 19.
  auto put = [&expected](size_t offset, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i)
      expected[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(15, 0x70, 1);
  put(18, 800, 2);
  put(20, 600, 2);
  put(22, 16, 2);
  put(24, 0x34567890, 4);
  // 800 pixels of 16 bits make 1600 bytes per line, and 600 lines make 960000.
  put(28, 960000, 4);
  put(36, 1600, 2);
  // Size and position pairs for red, green, blue and reserved, filling bytes 38 to 45. The
  // reserved mask is 0, so its pair is 0 too.
  const uint8_t layout[] = {5, 11, 6, 5, 5, 0, 0, 0};
  for (size_t i = 0; i < sizeof layout; ++i) put(38 + i, layout[i], 1);
  put(50, 1, 2);
  // The base lies above 4 GiB, so the flags are 3 and the high half at offset 58 is not 0.
  put(54, 3, 4);
  put(58, 0x12, 4);
  const auto* bytes = reinterpret_cast<const uint8_t*>(record);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 64), expected);
}

// --- The record as a configuration table ------------------------------------

TEST_F(framebuffer_test, created_record_is_zero_and_installed) {
  // No graphics output is set up, because creating and installing the record must not depend on
  // finding one.
  stub_machine m;
  framebuffer_info* record = create_framebuffer_info();
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(all_zero(record));
  EXPECT_EQ(m.config_table(framebuffer_info_table_guid), record);
  const sim::allocation* block = m.memory().pool_block(record);
  ASSERT_NE(block, nullptr);
  // The operating system keeps ACPI reclaim memory until it has finished with the tables in it,
  // whereas boot services memory is free for reuse once the boot services end.
  EXPECT_EQ(block->type, EfiACPIReclaimMemory);
  EXPECT_EQ(block->bytes, 64u);

  release_framebuffer_info(record);
  // The entry has to be gone as well as the memory, or the table would go on pointing at a freed
  // block.
  EXPECT_EQ(m.config_table(framebuffer_info_table_guid), nullptr);
  EXPECT_TRUE(sim::nothing_left_behind(m));
  EXPECT_TRUE(m.misuse().empty());
}

struct create_failure {
  const char* name;
  sim::service failing;
};

class framebuffer_create_failure : public framebuffer_test,
                                   public ::testing::WithParamInterface<create_failure> {};

TEST_P(framebuffer_create_failure, leaves_nothing) {
  // The first call of the chosen service fails. When installation fails the pool block already
  // exists, so a null return must come with that block freed.
  stub_machine m(sim::scenario().fail(GetParam().failing, 1, EFI_OUT_OF_RESOURCES));
  EXPECT_EQ(create_framebuffer_info(), nullptr);
  EXPECT_TRUE(sim::nothing_left_behind(m));
  EXPECT_EQ(sim::readable(m.console_text()), "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, framebuffer_create_failure,
                         ::testing::Values(create_failure{"allocation", sim::service::allocate_pool},
                                           create_failure{"installation",
                                                          sim::service::install_configuration_table}),
                         [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(framebuffer_test, releasing_no_record_calls_nothing) {
  stub_machine m;
  release_framebuffer_info(nullptr);
  // An empty log shows that null is turned away before any firmware service is reached, so callers
  // may release without checking first.
  EXPECT_TRUE(m.call_log().empty());
}

// Freeing a record the table still points at would hand the kernel (or the
// next loader) memory that others reuse.
TEST_F(framebuffer_test, record_whose_withdrawal_fails_stays_allocated) {
  // The first installation is the one that publishes the record; the second is the withdrawal made
  // by the release, and that is the one to fail.
  stub_machine m(
      sim::scenario().fail(sim::service::install_configuration_table, 2, EFI_DEVICE_ERROR));
  framebuffer_info* record = create_framebuffer_info();
  ASSERT_NE(record, nullptr);
  release_framebuffer_info(record);
  EXPECT_EQ(m.config_table(framebuffer_info_table_guid), record);
  EXPECT_NE(m.memory().pool_block(record), nullptr);
  // The release must withdraw first and free only when that succeeded. With the order reversed,
  // the failure would come too late to keep the memory.
  EXPECT_EQ(m.calls(sim::service::free_pool), 0u);
  EXPECT_TRUE(m.misuse().empty());
}

struct setup_failure {
  const char* name;
  sim::service failing;
  // Counts calls of the failing service from 1 over the whole test, including calls the test makes
  // itself. Adding or moving a call before the setup shifts these numbers.
  uint32_t nth;
};

class framebuffer_setup_failure : public framebuffer_test,
                                  public ::testing::WithParamInterface<setup_failure> {};

TEST_P(framebuffer_setup_failure, returns_the_status_with_the_record_zero) {
  const setup_failure& c = GetParam();
  stub_machine m(sim::scenario()
                     .graphics_output("gop", {{bgr(800, 600)}, 0, 0x80000000, true})
                     .fail(c.failing, c.nth, EFI_OUT_OF_RESOURCES));
  // Probing allocates no pool, so the record is still the first block and the handle buffer the
  // second.
  const uint32_t bytes = probe_bytes();
  framebuffer_info* record = create_framebuffer_info();
  ASSERT_NE(record, nullptr);
  // The firmware's own status comes through unchanged, unlike the search that finds no usable
  // device and ends in EFI_NOT_FOUND.
  EXPECT_EQ(setup_framebuffer(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, bytes),
            EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(all_zero(record));
  // A failed setup does not free the record; the caller still owns it and releases it here.
  release_framebuffer_info(record);
  EXPECT_TRUE(sim::nothing_left_behind(m));
  EXPECT_EQ(sim::readable(m.console_text()), "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, framebuffer_setup_failure,
    ::testing::Values(
        // The record is the first pool block, the handle buffer the second.
        setup_failure{"handle_buffer", sim::service::allocate_pool, 2},
        // The probe is the first LocateHandle call.
        setup_failure{"locate_handle", sim::service::locate_handle, 2}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
