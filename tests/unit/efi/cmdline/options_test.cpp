/*
 * Runs parse_stub_options() on command lines and compares the global option variables it leaves
 * with the expected ones. Those globals outlive a test, so they are reset wherever a parse expects
 * a fresh start. current_state() gathers them into one option_state and with() builds the expected
 * one. A stub_machine takes the pool calls, so the tests can also look at the working copy and
 * make its allocation fail.
 */
#include "efi/cmdline/options.h"

#include <gtest/gtest.h>

#include <string>

#include "efi/graphics/video_request.h"
#include "efi_memory.h"
#include "tests/unit/efi/boot_fixture.h"
#include "tests/unit/efi/stub_machine.h"

namespace {

// current_state() and with() fill this struct by position, so a new field must go in at the same
// place in both.
struct option_state {
  int32_t threshold = 7;
  uint8_t noinitrd = 0;
  uint8_t novamap = 0;
  uint8_t pci_dma_disable = 0;
  uint8_t nochunk = 0;
  uint32_t video_kind = video_request_none;
  uint32_t video_mode = 0;

  bool operator==(const option_state&) const = default;
};

std::ostream& operator<<(std::ostream& out, const option_state& s) {
  // int{} is needed because a uint8_t would be written as a character, which makes a flag of 0 or
  // 1 unreadable in a failure message.
  return out << "{threshold " << s.threshold << ", noinitrd " << int{s.noinitrd} << ", novamap "
             << int{s.novamap} << ", pci " << int{s.pci_dma_disable} << ", nochunk "
             << int{s.nochunk} << ", video " << s.video_kind << "/" << s.video_mode << "}";
}

option_state current_state() {
  return {message_threshold,
          noinitrd_flag,
          novamap_flag,
          pci_dma_disable_flag,
          nochunk_flag,
          video_mode_request.kind,
          video_mode_request.mode_or_width};
}

class parse_stub_options_test : public ::testing::Test {
 protected:
  void SetUp() override { boot_fixture::reset_stub_options(); }
  void TearDown() override {
    EXPECT_TRUE(sim::nothing_left_behind(m));
    boot_fixture::reset_stub_options();
  }
  // Parses a copy of cmdline and checks that the line is left as it was.
  option_state parse(const std::string& cmdline) {
    std::string text = cmdline;
    EXPECT_EQ(parse_stub_options(text.c_str()), EFI_SUCCESS);
    EXPECT_EQ(text, cmdline);
    return current_state();
  }
  // The working copy, as it was when it was freed.
  const sim::freed_pool_block& last_copy() const { return m.memory().freed_pool().back(); }

  stub_machine m;
};

option_state with(int32_t threshold, uint8_t noinitrd = 0, uint8_t novamap = 0, uint8_t pci = 0,
                  uint8_t nochunk = 0, uint32_t video_kind = 0, uint32_t video_mode = 0) {
  return {threshold, noinitrd, novamap, pci, nochunk, video_kind, video_mode};
}

// An efi= value sets nochunk anew but only ever adds novamap, so "efi=nochunk efi=novamap" ends
// with nochunk 0 and novamap 1. Within one list no_disable_early_pci_dma wins in either order. A
// bare "--" ends the parsing, while "--=x" does not. A video= value that is not understood leaves
// the earlier request, so mode 3 survives "video=efifb:bogus".
TEST_F(parse_stub_options_test, applies_the_options_in_command_line_order) {
  const struct {
    std::string cmdline;
    option_state want;
  } cases[] = {
      {"", with(7)},
      {"   ", with(7)},
      {"root=/dev/vda console=ttyAMA0", with(7)},
      {"quiet", with(4)},
      {"  quiet  ", with(4)},
      {"quiet\r", with(4)},
      {"QUIET", with(7)},
      {"quietx", with(7)},
      {"\"quiet\"", with(4)},
      {"quiet=yes", with(4)},
      {"quiet efi=debug", with(10)},
      {"efi=debug quiet", with(4)},
      {"efi=debug,quiet", with(10)},
      {"noinitrd", with(7, 1)},
      {"noinitrd=0", with(7, 1)},
      {"nokaslr", with(7)},
      {"efi=novamap,nochunk,disable_early_pci_dma", with(7, 0, 1, 1, 1)},
      {"efi=disable_early_pci_dma,no_disable_early_pci_dma", with(7)},
      {"efi=no_disable_early_pci_dma,disable_early_pci_dma", with(7)},
      {"efi=disable_early_pci_dma efi=debug", with(10, 0, 0, 1)},
      {"efi=disable_early_pci_dma efi=no_disable_early_pci_dma", with(7)},
      {"efi=novamap efi=nochunk", with(7, 0, 1, 0, 1)},
      {"efi=nochunk efi=novamap", with(7, 0, 1, 0, 0)},
      {"efi=\"debug, novamap\"", with(10)},
      {"\"efi=debug,novamap\"", with(10, 0, 1)},
      {"efi", with(7)},
      {"efi=novamapx,xnovamap", with(7)},
      {"-- quiet", with(7)},
      {"quiet -- noinitrd", with(4)},
      {"--=x quiet", with(4)},
      {"a=\"b -- c\" quiet", with(4)},
      {"\xc2\xa0quiet", with(4)},  // 0xA0 ends the parameter "\xc2"
      {"initrd=/initrd quiet dtb=/x.dtb", with(4)},
      {"video=efifb:mode=2 video=vesa", with(7, 0, 0, 0, 0, video_request_mode, 2)},
      {"video=efifb:list video=efifb:auto", with(7, 0, 0, 0, 0, video_request_auto)},
      {"video=efifb:mode=3 video=efifb:bogus", with(7, 0, 0, 0, 0, video_request_mode, 3)},
      {"video=efifb:", with(7)},
      {"video=efifbauto", with(7)},
      {"video=vesa:efifb:auto", with(7)},
      {"video", with(7)},
      {"video=\"efifb:mode=5\"", with(7, 0, 0, 0, 0, video_request_mode, 5)},
      {"quiet -- video=efifb:auto", with(4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmdline);
    // SetUp() runs once for the whole table, so without this the 4 from a "quiet" row would carry
    // over into a row that expects 7.
    boot_fixture::reset_stub_options();
    EXPECT_EQ(parse(c.cmdline), c.want);
  }
}

TEST_F(parse_stub_options_test, efi_with_a_value_clears_nochunk_and_the_efi_flag) {
  // Both start at 1 so that a clear shows. "efi" has no value and changes neither; "efi=" has an
  // empty one and clears both.
  nochunk_flag = 1;
  efi_option_flag = 1;
  EXPECT_EQ(efi_option_flag_off(), 0);
  parse("efi");
  EXPECT_EQ(nochunk_flag, 1);
  EXPECT_EQ(efi_option_flag, 1);
  parse("efi=");
  EXPECT_EQ(nochunk_flag, 0);
  EXPECT_EQ(efi_option_flag, 0);
  EXPECT_EQ(efi_option_flag_off(), 1);
  EXPECT_EQ(current_state(), with(7));
}

// The flag XOR 1, also for values other than 0 and 1.
TEST_F(parse_stub_options_test, efi_option_flag_off_is_the_flag_xor_1) {
  struct flag_case {
    uint8_t flag;
    int off;
  };
  // The row with 2 tells XOR from a logical not: binary 10 becomes 11, which is 3, where a not
  // would give 0.
  for (const flag_case& c :
       {flag_case{0, 1}, flag_case{1, 0}, flag_case{2, 3}, flag_case{0xFF, 0xFE}}) {
    efi_option_flag = c.flag;
    EXPECT_EQ(efi_option_flag_off(), c.off) << int{c.flag};
  }
}

TEST_F(parse_stub_options_test, novamap_once_set_stays_set) {
  novamap_flag = 1;  // as the runtime-properties rule may have set it
  parse("efi=debug");
  EXPECT_EQ(novamap_flag, 1);
}

TEST_F(parse_stub_options_test, parses_a_loader_data_copy_of_at_most_1023_bytes) {
  // 1018 blanks and 5 letters make 1023 bytes, which with the terminator fill the 1024-byte copy
  // exactly.
  parse(std::string(1018, ' ') + "quiet");  // "quiet" ends at byte 1023
  EXPECT_EQ(message_threshold, 4);
  EXPECT_EQ(last_copy().type, EfiLoaderData);
  EXPECT_EQ(last_copy().contents.size(), 1024u);

  // The first parse left the threshold at 4, so the check for 7 needs a reset. The call counts
  // belong to m and keep adding up, hence 3 below.
  boot_fixture::reset_stub_options();
  parse(std::string(1019, ' ') + "quiet");  // only "quie" is parsed
  EXPECT_EQ(message_threshold, 7);
  EXPECT_EQ(last_copy().contents.size(), 1024u);
  EXPECT_EQ(last_copy().contents.back(), 0);

  parse("quiet");
  EXPECT_EQ(last_copy().contents.size(), 6u);
  EXPECT_EQ(m.calls(sim::service::allocate_pool), 3u);
  EXPECT_EQ(m.calls(sim::service::free_pool), 3u);
}

TEST_F(parse_stub_options_test, null_line_needs_no_memory) {
  EXPECT_EQ(parse_stub_options(nullptr), EFI_SUCCESS);
  EXPECT_EQ(m.calls(sim::service::allocate_pool), 0u);
  EXPECT_EQ(current_state(), with(7));
}

// Needs a machine whose first pool allocation fails, so it does without the fixture and resets the
// globals itself. Each option on the line would change a field, so an unchanged state shows that
// none was applied.
TEST(parse_stub_options, failed_allocation_applies_nothing) {
  boot_fixture::reset_stub_options();
  stub_machine m{sim::scenario().fail(sim::service::allocate_pool, 1, EFI_OUT_OF_RESOURCES)};
  EXPECT_EQ(parse_stub_options("quiet noinitrd efi=novamap video=efifb:auto"),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(m.calls(sim::service::allocate_pool), 1u);
  EXPECT_EQ(m.calls(sim::service::free_pool), 0u);
  EXPECT_EQ(current_state(), with(7));
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

}  // namespace
