// The simulated graphics output and RNG protocols: what the stub's tests
// rely on them to do and to account for.
#include <gtest/gtest.h>

#include "efi_guids.h"
#include "tests/sim_firmware/machine.h"

namespace {

// Returns null if the lookup fails and leaves the pointer unset. The failure is reported, but the
// calling test goes on.
EFI_GRAPHICS_OUTPUT_PROTOCOL* gop_on(sim::machine& m, const char* handle) {
  void* interface = nullptr;
  EXPECT_EQ(m.system_table()->BootServices->HandleProtocol(
                m.handle(handle), &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &interface),
            EFI_SUCCESS);
  return static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(interface);
}

// Mode 0 has scan lines of 832 pixels for a width of 800, so code that confuses the two shows.
// Mode 1 gives 0 there and is set to fail when queried. The machine starts in mode 0.
const sim::graphics_output_setup two_modes = {
    {{800, 600, PixelBlueGreenRedReserved8BitPerColor, {}, 832, false},
     {1024, 768, PixelBitMask, {0xF800, 0x07E0, 0x001F, 0}, 0, true}},
    0,
    0x80000000,
    true};

TEST(sim_graphics_output, mode_record_describes_the_current_mode) {
  sim::machine m(sim::scenario().graphics_output("gop", two_modes));
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = gop_on(m, "gop");
  ASSERT_NE(gop, nullptr);
  EXPECT_EQ(gop->Mode->MaxMode, 2u);
  EXPECT_EQ(gop->Mode->Mode, 0u);
  EXPECT_EQ(gop->Mode->Info->PixelsPerScanLine, 832u);
  EXPECT_EQ(gop->Mode->FrameBufferBase, 0x80000000u);
  // The size follows from the scan line and not from the visible width: 832 * 600 * 4 = 1,996,800
  // bytes.
  EXPECT_EQ(gop->Mode->FrameBufferSize, 832u * 600 * 4);

  EXPECT_EQ(gop->SetMode(gop, 1), EFI_SUCCESS);
  EXPECT_EQ(gop->Mode->Mode, 1u);
  EXPECT_EQ(gop->Mode->Info->HorizontalResolution, 1024u);
  EXPECT_EQ(gop->Mode->Info->PixelsPerScanLine, 1024u);  // 0 in the set-up: the width
  EXPECT_EQ(gop->SetMode(gop, 2), EFI_UNSUPPORTED);
  // Requests are recorded in order whether or not they succeed, so the refused mode 2 is listed.
  EXPECT_EQ(m.graphics().on("gop").modes_set(), (std::vector<uint32_t>{1, 2}));
}

// The mode record QueryMode returns is the caller's to free.
TEST(sim_graphics_output, query_mode_hands_out_a_block_of_the_caller) {
  sim::machine m(sim::scenario().graphics_output("gop", two_modes));
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = gop_on(m, "gop");
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  ASSERT_EQ(gop->QueryMode(gop, 0, &size, &info), EFI_SUCCESS);
  // The firmware sets size to the length of the record, so the caller need not know it beforehand.
  EXPECT_EQ(size, sizeof *info);
  EXPECT_EQ(info->VerticalResolution, 600u);
  EXPECT_EQ(m.left_behind().allocations.size(), 1u);
  EXPECT_EQ(m.system_table()->BootServices->FreePool(info), EFI_SUCCESS);
  EXPECT_TRUE(sim::nothing_left_behind(m));

  // Mode 1 exists and can be set, yet its query fails with a device error. Mode 2 does not exist
  // and gets a different status. info is not read again, as its block has been freed.
  EXPECT_EQ(gop->QueryMode(gop, 1, &size, &info), EFI_DEVICE_ERROR);  // query_fails
  EXPECT_EQ(gop->QueryMode(gop, 2, &size, &info), EFI_INVALID_PARAMETER);
  // A failed query must not leave a block behind that nobody would free.
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

TEST(sim_graphics_output, console_device_marker_only_where_set_up) {
  sim::graphics_output_setup plain = two_modes;
  // The only difference between the two handles, so the marker protocol must depend on this flag
  // alone.
  plain.console_out_device = false;
  sim::machine m(
      sim::scenario().graphics_output("marked", two_modes).graphics_output("plain", plain));
  void* marker = nullptr;
  EFI_BOOT_SERVICES* bs = m.system_table()->BootServices;
  EXPECT_EQ(bs->HandleProtocol(m.handle("marked"), &EFI_CONSOLE_OUT_DEVICE_GUID, &marker),
            EFI_SUCCESS);
  EXPECT_NE(marker, nullptr);
  EXPECT_EQ(bs->HandleProtocol(m.handle("plain"), &EFI_CONSOLE_OUT_DEVICE_GUID, &marker),
            EFI_UNSUPPORTED);
}

TEST(sim_rng, hands_out_the_scripted_stream_then_the_pattern) {
  sim::machine m(sim::scenario().rng({{0xAA, 0xBB}, false, EFI_SUCCESS}));
  void* interface = nullptr;
  ASSERT_EQ(
      m.system_table()->BootServices->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &interface),
      EFI_SUCCESS);
  auto* rng = static_cast<EFI_RNG_PROTOCOL*>(interface);
  uint8_t bytes[4] = {};
  // The refused request uses up nothing of the stream: the next call still starts with 0xAA.
  EXPECT_EQ(rng->GetRNG(rng, &EFI_RNG_ALGORITHM_RAW, 4, bytes), EFI_UNSUPPORTED);
  EXPECT_EQ(rng->GetRNG(rng, nullptr, 4, bytes), EFI_SUCCESS);
  // After the script, the byte at position i is i * 151 + 7 cut to 8 bits, and positions count
  // from the start of the stream. Position 2 gives 309, which becomes 53, and position 3 gives
  // 460, which becomes 204.
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4),
            (std::vector<uint8_t>{0xAA, 0xBB, static_cast<uint8_t>(2 * 151 + 7),
                                  static_cast<uint8_t>(3 * 151 + 7)}));
  // The refused request is logged as well, with nothing written.
  ASSERT_EQ(m.rng()->calls().size(), 2u);
  EXPECT_TRUE(m.rng()->calls()[0].written.empty());
  EXPECT_EQ(m.rng()->calls()[1].written.size(), 4u);
}

}  // namespace
