// The graphics mode the stub leaves the firmware in: every form of the video
// request against a set of modes, the mode list with its 10-second key wait,
// and the pixel-layout helpers the choice rests on.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "efi/graphics/framebuffer.h"
#include "efi/graphics/graphics_mode.h"
#include "efi/graphics/pixel_layout.h"
#include "efi/graphics/video_request.h"
#include "efi/kernel_tables.h"
#include "tests/sim_firmware/text.h"
#include "tests/unit/efi/console_text.h"
#include "tests/unit/efi/stub_machine.h"

namespace {

constexpr EFI_PIXEL_BITMASK rgb565 = {0xF800, 0x07E0, 0x001F, 0};
// Has no reserved bits, so its depth is 24. The fixed 8-bit formats count their reserved byte and
// have 32, which lets a request tell the two apart.
constexpr EFI_PIXEL_BITMASK rgb888 = {0xFF0000, 0x00FF00, 0x0000FF, 0};
// 100000000 units of 100 ns are 10 seconds. Key times and timeouts in these tests are given in
// microseconds instead, so 1 there is 10 on this clock.
constexpr uint64_t ten_seconds = 100000000;  // in the clock's 100-ns units

// The scan line length stays 0, since the checks here look at the chosen mode and its resolution
// and not at line sizes.
sim::graphics_mode mode(uint32_t width, uint32_t height, uint32_t format,
                        EFI_PIXEL_BITMASK masks = {}) {
  return {width, height, format, masks, 0, false};
}
sim::graphics_mode rgb(uint32_t w, uint32_t h) {
  return mode(w, h, PixelRedGreenBlueReserved8BitPerColor);
}
sim::graphics_mode bgr(uint32_t w, uint32_t h) {
  return mode(w, h, PixelBlueGreenRedReserved8BitPerColor);
}
sim::graphics_mode masked(uint32_t w, uint32_t h, EFI_PIXEL_BITMASK masks) {
  return mode(w, h, PixelBitMask, masks);
}
sim::graphics_mode blt(uint32_t w, uint32_t h) { return mode(w, h, PixelBltOnly); }
// Works on its own copy, so the mode passed in is unchanged. The mode keeps its number in the
// list, but asking the firmware about it fails.
sim::graphics_mode unqueryable(sim::graphics_mode m) {
  m.query_fails = true;
  return m;
}

// The parsed request reaches the probe through global state, not through an argument. Clearing it
// on both sides keeps one test's request from steering the next.
class graphics_mode_test : public ::testing::Test {
 protected:
  void SetUp() override { video_mode_request = {}; }
  void TearDown() override { video_mode_request = {}; }
};

// --- Requests -----------------------------------------------------------------

// Mode 0 is current unless a case says otherwise.
const std::vector<sim::graphics_mode> usual_modes = {
    bgr(1024, 768),                // 0
    masked(800, 600, rgb565),      // 1: depth 16
    rgb(1024, 768),                // 2
    blt(640, 480),                 // 3
    rgb(1024, 768),                // 4
    masked(1920, 1080, rgb888),    // 5: depth 24
    bgr(1920, 1080),               // 6: depth 32
    unqueryable(rgb(1280, 1024)),  // 7
};

struct request_case {
  const char* name;
  const char* request;  // the value of "video=efifb:..."
  std::vector<sim::graphics_mode> modes;
  // The firmware's mode before the probe. It decides some outcomes: 1024x768 matches modes 0, 2
  // and 4, and with 4 current no change is needed.
  uint32_t current;
  // Empty means that SetMode must not be called, which covers both a refused request and one that
  // the current mode already meets.
  std::optional<uint32_t> mode_set;  // the SetMode call expected, if any
  std::string message;               // console text, carriage returns left out
};

class graphics_request : public graphics_mode_test,
                         public ::testing::WithParamInterface<request_case> {};

// Parses the request first, then lets the probe choose, set and describe a mode. A refused request
// still yields a record, so the boot goes on with the mode that was current.
TEST_P(graphics_request, sets_the_chosen_mode_and_describes_it) {
  const request_case& c = GetParam();
  parse_video_request(c.request);
  stub_machine m(sim::scenario().graphics_output("gop", {c.modes, c.current, 0x80000000, false}));

  framebuffer_info* record = probe_framebuffer();
  ASSERT_NE(record, nullptr);
  const sim::graphics_output_device& gop = m.graphics().on("gop");
  if (c.mode_set) {
    // Comparing the whole list also rules out a second SetMode call, such as trying one mode and
    // then moving to another.
    EXPECT_EQ(gop.modes_set(), std::vector<uint32_t>{*c.mode_set});
  } else {
    EXPECT_TRUE(gop.modes_set().empty());
  }
  // Takes the mode the device ended in rather than the one requested, so the same checks serve the
  // cases where the request is refused.
  const sim::graphics_mode& described = c.modes[gop.current_mode()];
  EXPECT_EQ(record->width, described.width);
  EXPECT_EQ(record->height, described.height);
  EXPECT_EQ(console_lines(m), c.message);
  // Whatever the search through the modes allocated on the way must be freed by now, in the
  // refused cases too.
  const sim::leftovers left = m.left_behind();
  EXPECT_EQ(left.allocations.size(), 1u) << left;  // the record alone
  EXPECT_TRUE(m.misuse().empty());
}

// Valid numbers run from 0 to one below the mode count: with eight modes, 7 is in range and 8 is
// refused.
const std::string invalid_mode = "EFI stub: ERROR: Requested mode is invalid\n";
const std::string no_mode_information = "EFI stub: ERROR: Couldn't get mode information\n";
// Given when a mode is asked for by number and has no linear framebuffer. Asked for by resolution,
// the same mode is passed over and the search ends in the not found message.
const std::string invalid_format = "EFI stub: ERROR: Invalid PixelFormat\n";
// Covers a resolution that no mode has and one whose modes are all ruled out, such as 800x600-rgb,
// where the single match in size uses bit masks.
const std::string not_found = "EFI stub: ERROR: Couldn't find requested mode\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, graphics_request,
    ::testing::Values(
        request_case{"no_request", "", usual_modes, 0, std::nullopt, ""},
        request_case{"mode_number", "mode=2", usual_modes, 0, 2, ""},
        request_case{"mode_number_in_hex", "mode=0x5", usual_modes, 0, 5, ""},
        request_case{"current_mode_number", "mode=0", usual_modes, 0, std::nullopt, ""},
        request_case{"mode_number_equal_to_max_mode", "mode=8", usual_modes, 0, std::nullopt,
                     invalid_mode},
        request_case{"mode_number_far_beyond", "mode=0xffffffff", usual_modes, 0, std::nullopt,
                     invalid_mode},
        request_case{"blt_only_mode_number", "mode=3", usual_modes, 0, std::nullopt,
                     invalid_format},
        request_case{"mode_number_without_information", "mode=7", usual_modes, 0, std::nullopt,
                     no_mode_information},
        // The current mode is tried first: an earlier match does not win.
        request_case{"resolution_of_current_mode", "1024x768", usual_modes, 4, std::nullopt, ""},
        request_case{"resolution_with_layout", "1024x768-rgb", usual_modes, 0, 2, ""},
        request_case{"resolution_with_layout_of_current", "1024x768-bgr", usual_modes, 2, 0, ""},
        request_case{"resolution_with_depth_32_matches_bgr", "1024x768-32", usual_modes, 1, 0, ""},
        request_case{"resolution_first_in_mode_order", "1920x1080", usual_modes, 0, 5, ""},
        request_case{"depth_24_matches_only_bit_masks", "1920x1080-24", usual_modes, 0, 5, ""},
        request_case{"depth_32_passes_the_24_bit_mode", "1920x1080-32", usual_modes, 0, 6, ""},
        request_case{"depth_16_bit_mask", "800x600-16", usual_modes, 0, 1, ""},
        request_case{"layout_word_excludes_bit_masks", "800x600-rgb", usual_modes, 0,
                     std::nullopt, not_found},
        request_case{"blt_only_resolution", "640x480", usual_modes, 0, std::nullopt, not_found},
        request_case{"resolution_without_information", "1280x1024", usual_modes, 0,
                     std::nullopt, not_found},
        request_case{"unknown_resolution", "1600x1200", usual_modes, 0, std::nullopt, not_found},
        // Largest area, then greatest depth: 1920x1080 at 32 over 24 bits.
        request_case{"auto", "auto", usual_modes, 0, 6, ""},
        request_case{"auto_same_area_greater_depth", "auto",
                     {masked(800, 600, rgb565), bgr(800, 600)}, 0, 1, ""},
        request_case{"auto_tie_keeps_lower_number", "auto",
                     {bgr(640, 480), rgb(1024, 768), bgr(1024, 768)}, 0, 1, ""},
        request_case{"auto_tie_keeps_current", "auto",
                     {rgb(1024, 768), bgr(1024, 768), bgr(800, 600)}, 1, std::nullopt, ""},
        request_case{"auto_passes_unusable_and_unqueryable", "auto",
                     {bgr(800, 600), blt(1920, 1080), unqueryable(rgb(1600, 1200))}, 0,
                     std::nullopt, ""},
        request_case{"last_valid_item_wins", "mode=2,auto,bogus", usual_modes, 0, 6, ""}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A failed SetMode leaves the firmware where it was, and the record
// describes that mode; the framebuffer still counts as set up.
TEST_F(graphics_mode_test, failed_set_mode_describes_the_mode_then_current) {
  // Mode 1 passes the checks made before setting, so the failure comes from SetMode itself and not
  // from a refused request.
  parse_video_request("mode=1");
  stub_machine m(
      sim::scenario()
          .graphics_output("gop", {{bgr(1024, 768), rgb(800, 600)}, 0, 0x80000000, false})
          .fail(sim::service::gop_set_mode, 1, EFI_DEVICE_ERROR));
  framebuffer_info* record = probe_framebuffer();
  ASSERT_NE(record, nullptr);
  // Mode 0 is 1024 wide and mode 1 is 800, so this shows that the record was filled from the mode
  // in force and not from the one asked for.
  EXPECT_EQ(record->width, 1024);
  EXPECT_EQ(uint32_t{record->capability_flags}, 1u);  // a copy: the field is unaligned
  EXPECT_EQ(console_lines(m), "EFI stub: ERROR: Failed to set requested mode\n");
  EXPECT_EQ(m.config_table(framebuffer_info_table_guid), record);
}

TEST_F(graphics_mode_test, current_mode_number_is_neither_queried_nor_set) {
  parse_video_request("mode=1");
  stub_machine m(sim::scenario().graphics_output(
      "gop", {{bgr(1024, 768), rgb(800, 600)}, 1, 0x80000000, false}));
  // With no QueryMode call in the whole probe, the record has to come from the mode information
  // the protocol already holds for the current mode.
  ASSERT_NE(probe_framebuffer(), nullptr);
  EXPECT_EQ(m.calls(sim::service::gop_query_mode), 0u);
  EXPECT_EQ(m.calls(sim::service::gop_set_mode), 0u);
}

// --- The mode list --------------------------------------------------------------

const std::string legend = "  * = current mode\n  - = unusable mode\n";
// Printed after the last mode and before the wait, so it closes the expected text when no error
// follows.
const std::string prompt = "\nPress any key to continue (or wait 10 seconds)\n";

// Listing chooses nothing: after the wait the probe carries on with the current mode and describes
// it as usual.
TEST_F(graphics_mode_test, list_shows_every_mode_and_keeps_the_current_one) {
  parse_video_request("list");
  stub_machine m(sim::scenario().graphics_output(
      "gop", {{bgr(1024, 768), masked(800, 600, rgb565), blt(640, 480)}, 0, 0x80000000, false}));
  framebuffer_info* record = probe_framebuffer();
  ASSERT_NE(record, nullptr);
  // The star and the dash have separate columns, so a mode can be both current and unusable. The
  // layout is shown as a word for the fixed formats and as a depth for bit masks, here 16.
  EXPECT_EQ(console_lines(m), "Available graphics modes are 0-2\n" + legend +
                                  "Mode   0 * : Resolution 1024x768-bgr\n"
                                  "Mode   1   : Resolution 800x600-16\n"
                                  "Mode   2  -: Resolution 640x480-blt\n" +
                                  prompt);
  EXPECT_EQ(record->width, 1024);
  EXPECT_EQ(m.calls(sim::service::gop_set_mode), 0u);
  // No key is scheduled, so the simulated clock must stand at exactly the full wait. Less would
  // mean an early return, more a second delay.
  EXPECT_EQ(m.now(), ten_seconds);
  EXPECT_EQ(m.left_behind().events, 0u);
}

// Covers modes the list treats differently. Mode 4 can't be queried and gets no line, though the
// range still reads 0-10. Mode 5 has an unknown format, shown as xxx and marked unusable. Mode 3
// has all-zero masks and shows nothing after the dash, yet carries no mark.
TEST_F(graphics_mode_test, list_words_and_marks_of_every_layout) {
  parse_video_request("list");
  stub_machine m(sim::scenario().graphics_output(
      "gop", {{rgb(640, 480), bgr(800, 600), masked(1920, 1080, rgb888), masked(320, 200, {}),
               unqueryable(rgb(1280, 1024)), mode(1600, 1200, 0x80000000), rgb(2560, 1440),
               rgb(3840, 2160), rgb(4096, 2160), rgb(5120, 2880), rgb(7680, 4320)},
              10,
              0x80000000,
              false}));
  ASSERT_NE(probe_framebuffer(), nullptr);
  EXPECT_EQ(console_lines(m), "Available graphics modes are 0-10\n" + legend +
                                  "Mode   0   : Resolution 640x480-rgb\n"
                                  "Mode   1   : Resolution 800x600-bgr\n"
                                  "Mode   2   : Resolution 1920x1080-24\n"
                                  "Mode   3   : Resolution 320x200-\n"
                                  "Mode   5  -: Resolution 1600x1200-xxx\n"
                                  "Mode   6   : Resolution 2560x1440-rgb\n"
                                  "Mode   7   : Resolution 3840x2160-rgb\n"
                                  "Mode   8   : Resolution 4096x2160-rgb\n"
                                  "Mode   9   : Resolution 5120x2880-rgb\n"
                                  "Mode  10 * : Resolution 7680x4320-rgb\n" +
                                  prompt);
}

// Every mode the list queried was handed back to the pool.
TEST_F(graphics_mode_test, list_frees_every_mode_record) {
  parse_video_request("list");
  stub_machine m(sim::scenario().graphics_output(
      "gop", {{bgr(1024, 768), rgb(800, 600), rgb(640, 480)}, 0, 0x80000000, false}));
  ASSERT_NE(probe_framebuffer(), nullptr);
  // One query for each of the three modes, the current one included. QueryMode hands back a buffer
  // that the caller must free, so three blocks have to be released.
  EXPECT_EQ(m.calls(sim::service::gop_query_mode), 3u);
  EXPECT_EQ(m.left_behind().allocations.size(), 1u) << m.left_behind();
}

TEST_F(graphics_mode_test, key_ends_the_wait_at_once) {
  parse_video_request("list");
  // The key arrives after 2000000 microseconds, which is 20000000 clock units or 2 seconds, well
  // inside the 10-second wait.
  stub_machine m(sim::scenario()
                     .graphics_output("gop", {{bgr(1024, 768)}, 0, 0x80000000, false})
                     .key(u'x', 0, 2000000));
  ASSERT_NE(probe_framebuffer(), nullptr);
  EXPECT_EQ(m.now(), 20000000u);
  // The key must be read, not merely noticed, or it would stay queued for whatever reads the
  // console next.
  EXPECT_EQ(m.text_console().keys_left(), 0u);
  // The timer had not fired when the key came, so it has to be closed on this path as well as
  // after a timeout.
  EXPECT_EQ(m.left_behind().events, 0u);
  EXPECT_EQ(console_lines(m).find("ERROR"), std::string::npos);
}

struct wait_failure_case {
  const char* name;
  // Holds the failure alone; the test adds the graphics output that the cases have in common.
  sim::scenario setup;
};

class list_key_wait_failure : public graphics_mode_test,
                              public ::testing::WithParamInterface<wait_failure_case> {};

// The boot still pauses for 10 seconds, now without a way out.
TEST_P(list_key_wait_failure, reports_and_stalls_10_seconds) {
  parse_video_request("list");
  // A copy, because the parameter is const and the graphics output is added to it below.
  sim::scenario setup = GetParam().setup;
  stub_machine m(setup.graphics_output("gop", {{bgr(1024, 768)}, 0, 0x80000000, false}));
  ASSERT_NE(probe_framebuffer(), nullptr);
  const std::string text = console_lines(m);
  const std::string error = "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\n";
  // Stops the test before the subtraction below, which would wrap around for a text shorter than
  // the message and make substr throw.
  ASSERT_GE(text.size(), error.size());
  // The message must come last, after the list and the prompt, so that the user reads why keys no
  // longer work.
  EXPECT_EQ(text.substr(text.size() - error.size()), error);
  EXPECT_EQ(m.calls(sim::service::stall), 1u);
  // At least, not exactly: when reading the key fails, 1000 microseconds have already passed
  // before the stall, which leaves the clock at 100010000.
  EXPECT_GE(m.now(), ten_seconds);
  // The failures strike before, during and after the timer's creation, and in none of these cases
  // may the event stay open.
  EXPECT_EQ(m.left_behind().events, 0u);
  EXPECT_TRUE(m.misuse().empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, list_key_wait_failure,
    ::testing::Values(
        wait_failure_case{"no_console_input", sim::scenario().no_console_input()},
        wait_failure_case{"create_event",
                          sim::scenario().fail(sim::service::create_event, 1, EFI_OUT_OF_RESOURCES)},
        wait_failure_case{"set_timer",
                          sim::scenario().fail(sim::service::set_timer, 1, EFI_INVALID_PARAMETER)},
        wait_failure_case{"wait_for_event",
                          sim::scenario().fail(sim::service::wait_for_event, 1, EFI_UNSUPPORTED)},
        wait_failure_case{"read_key_stroke", sim::scenario()
                                                 .key(u'x', 0, 1000)
                                                 .fail(sim::service::read_key_stroke, 1,
                                                       EFI_DEVICE_ERROR)}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// --- The key wait on its own --------------------------------------------------------

TEST_F(graphics_mode_test, key_wait_returns_the_key) {
  // The key comes after 500 microseconds and the wait may last 3 seconds. A scan code other than 0
  // shows that both halves of the key are passed on.
  stub_machine m(sim::scenario().key(u'q', 0x17, 500));
  EFI_INPUT_KEY key{};
  EXPECT_EQ(wait_key_or_timeout(3000000, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'q');
  EXPECT_EQ(key.ScanCode, 0x17);
  // 500 microseconds are 5000 clock units: the wait ends with the key and does not run on to the
  // timeout.
  EXPECT_EQ(m.now(), 5000u);
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

TEST_F(graphics_mode_test, key_wait_times_out_on_the_timer) {
  // The key is due at 4 seconds and the timeout at 3, so the timer has to win.
  stub_machine m(sim::scenario().key(u'q', 0, 4000000));  // too late
  EFI_INPUT_KEY key{};
  EXPECT_EQ(wait_key_or_timeout(3000000, &key), EFI_TIMEOUT);
  EXPECT_EQ(m.now(), 30000000u);
  // The key is read only after its event has signalled. On a timeout there is nothing to read, and
  // the status says so without touching the console.
  EXPECT_EQ(m.calls(sim::service::read_key_stroke), 0u);
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

TEST_F(graphics_mode_test, key_wait_without_console_input_creates_nothing) {
  stub_machine m(sim::scenario().no_console_input());
  EFI_INPUT_KEY key{};
  EXPECT_EQ(wait_key_or_timeout(3000000, &key), EFI_UNSUPPORTED);
  // The missing console is noticed before the timer is created, so there is no event to close on
  // this path.
  EXPECT_TRUE(m.call_log().empty());
}

TEST_F(graphics_mode_test, key_wait_closes_its_timer_when_set_timer_fails) {
  stub_machine m(sim::scenario().fail(sim::service::set_timer, 1, EFI_INVALID_PARAMETER));
  EFI_INPUT_KEY key{};
  EXPECT_EQ(wait_key_or_timeout(3000000, &key), EFI_INVALID_PARAMETER);
  // The event exists by the time SetTimer fails, so this path must close it, and just once.
  EXPECT_EQ(m.calls(sim::service::close_event), 1u);
  // Waiting on a timer that was never armed could last until a key is pressed, with no limit.
  EXPECT_EQ(m.calls(sim::service::wait_for_event), 0u);
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

// --- Pixel layouts ----------------------------------------------------------------

struct mask_case {
  uint32_t mask;
  uint8_t position;
  // Counts from the lowest set bit to the highest, gaps included: 0x0F0F has eight bits set but
  // spans bits 0 to 11, which gives 12. 0x80000001 spans all 32.
  uint8_t size;
};

class mask_to_field_test : public ::testing::TestWithParam<mask_case> {};

TEST_P(mask_to_field_test, gives_position_and_span) {
  // Neither start value is an expected result, so an output left unwritten is caught. This matters
  // for a mask of 0, where both must be set to 0.
  uint8_t position = 0xEE;
  uint8_t size = 0xEE;
  mask_to_field(GetParam().mask, &position, &size);
  EXPECT_EQ(position, GetParam().position);
  EXPECT_EQ(size, GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(cases, mask_to_field_test,
                         ::testing::Values(mask_case{0, 0, 0}, mask_case{0x0F0F, 0, 12},
                                           mask_case{0xF800, 11, 5}, mask_case{0x07E0, 5, 6},
                                           mask_case{1, 0, 1}, mask_case{0x80000000, 31, 1},
                                           mask_case{0xFFFFFFFF, 0, 32},
                                           mask_case{0x80000001, 0, 32}));

struct depth_case {
  const char* name;
  uint32_t format;
  EFI_PIXEL_BITMASK masks;
  // For the fixed formats this is 32 whatever the masks hold. For bit masks it is the span of the
  // four masks taken together: 0xF0000 with 0xF reaches from bit 0 to bit 19 and gives 20.
  uint8_t depth;
};

class pixel_depth_test : public ::testing::TestWithParam<depth_case> {};

// This depth is what requests and the list go by. It differs from the record's depth, which adds
// up the size of each mask: three masks of 0xFF span 8 bits here, while their sizes add up to 24.
TEST_P(pixel_depth_test, gives_bits_per_pixel) {
  const depth_case& c = GetParam();
  EXPECT_EQ(pixel_depth(c.format, c.masks.RedMask, c.masks.GreenMask, c.masks.BlueMask,
                        c.masks.ReservedMask),
            c.depth);
}

INSTANTIATE_TEST_SUITE_P(
    cases, pixel_depth_test,
    ::testing::Values(depth_case{"rgb", PixelRedGreenBlueReserved8BitPerColor, {}, 32},
                      depth_case{"bgr", PixelBlueGreenRedReserved8BitPerColor, {}, 32},
                      depth_case{"blt_only", PixelBltOnly, {}, 32},
                      depth_case{"masks_565", PixelBitMask, rgb565, 16},
                      depth_case{"masks_888", PixelBitMask, rgb888, 24},
                      depth_case{"masks_all_zero", PixelBitMask, {}, 0},
                      // The span counts gaps and overlaps once.
                      depth_case{"masks_with_a_gap", PixelBitMask, {0xF0000, 0, 0xF, 0}, 20},
                      depth_case{"overlapping_masks", PixelBitMask, {0xFF, 0xFF, 0xFF, 0}, 8},
                      depth_case{"reserved_only", PixelBitMask, {0, 0, 0, 0xFF000000}, 8}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
