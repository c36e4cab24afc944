// The source of the kernel's device tree: a "dtb=" file only while Secure
// Boot is known to be off, else the firmware's tree when its header is
// valid, else none; and who owns what was chosen.
#include "efi/exit/fdt_source.h"

#include <gtest/gtest.h>
#include <libfdt.h>

#include <cstring>

#include "efi_guids.h"
#include "tests/unit/efi/boot_fixture.h"
#include "tests/unit/efi/stub_machine.h"

namespace {

// Each case describes a machine, scenario_for turns it into a simulated one, and choose_fdt_source
// fills a fdt_source that the test then inspects together with the console. Trees are told apart
// by the node tree_bytes puts in them, so a lookup in the chosen tree shows where it came from.
// Reads of the chosen tree come before release_fdt_source, since that call frees a loaded file's
// buffer. The table varies state, options and firmware tree; the second fixture covers exact
// output, failed loads, several files, a damaged header and ownership.
constexpr uint32_t variable_access = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

enum class secure_boot { absent, off, on, unreadable };

// The bytes are copied out because the tree is a local that is gone on return. Packing the same
// node yields the same size again, which lets the choice test rebuild the file's tree to get its
// expected size.
std::vector<uint8_t> tree_bytes(const char* node) {
  boot_fixture::tree t;
  t.node("/", node).pack();
  const auto* first = static_cast<const uint8_t*>(t.data());
  return {first, first + t.size()};
}

struct source_case {
  const char* name;
  secure_boot state;
  std::u16string load_options;  // also the command line
  bool firmware_tree;
  const char* chosen;                 // "file", "firmware" or "none"
  std::vector<std::string> messages;  // in order, among others
};

void PrintTo(const source_case& c, std::ostream* out) { *out << c.name; }

sim::scenario scenario_for(const source_case& c) {
  sim::scenario s;
  // board.dtb is on the disk in each state, so in the table below a result other than "file" comes
  // from the choice and not from a missing file.
  s.image_device("disk").volume("disk", {{}, {{u"\\board.dtb", tree_bytes("from_file")}}});
  s.load_options(c.load_options);
  switch (c.state) {
    // No variable at all: the table expects this to allow the file, just as SecureBoot 0 does.
    case secure_boot::absent: break;
    case secure_boot::off:
      s.variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, variable_access, {0});
      break;
    // UEFI reports enforcement as SecureBoot 1 with SetupMode 0, so this state needs both
    // variables.
    case secure_boot::on:
      s.variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, variable_access, {1});
      s.variable(u"SetupMode", EFI_GLOBAL_VARIABLE, variable_access, {0});
      break;
    case secure_boot::unreadable:  // two bytes: the one-byte read fails
      s.variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, variable_access, {1, 0});
      break;
  }
  if (c.firmware_tree) s.config_table_bytes(EFI_DTB_TABLE_GUID, tree_bytes("from_firmware"));
  return s;
}

// Narrows each UTF-16 unit to one char, which keeps the text intact only for ASCII options such as
// those used here.
std::string cmdline_of(const std::u16string& options) {
  return std::string(options.begin(), options.end());
}

class fdt_source_choice : public ::testing::TestWithParam<source_case> {
 protected:
  void SetUp() override { boot_fixture::reset_stub_options(); }
};

TEST_P(fdt_source_choice, takes_the_allowed_source_and_says_which) {
  const source_case& c = GetParam();
  stub_machine m{scenario_for(c)};
  const std::string cmdline = cmdline_of(c.load_options);
  fdt_source source = {nullptr, 0, false};
  ASSERT_EQ(choose_fdt_source(m.loaded_image(), cmdline.c_str(), &source), EFI_SUCCESS);

  const std::string chosen = c.chosen;
  if (chosen == "none") {
    EXPECT_EQ(source.tree, nullptr);
  } else {
    ASSERT_NE(source.tree, nullptr);
    const char* node = chosen == "file" ? "/from_file" : "/from_firmware";
    EXPECT_GE(fdt_path_offset(source.tree, node), 0) << node;
  }
  EXPECT_EQ(source.loaded, chosen == "file");
  if (chosen == "firmware") {
    // Equal pointers show that the firmware's tree is used where it lies, not copied.
    EXPECT_EQ(source.tree, m.config_table(EFI_DTB_TABLE_GUID));
    EXPECT_EQ(source.size, fdt_totalsize(source.tree));
  }
  if (chosen == "file") EXPECT_EQ(source.size, tree_bytes("from_file").size());
  // The file is not merely dropped after loading: nothing is opened unless the file is chosen.
  if (chosen != "file") EXPECT_TRUE(m.files().opens().empty());

  const std::string console = boot_fixture::console_ascii(m);
  size_t at = 0;
  for (const std::string& message : c.messages) {
    const size_t found = console.find("EFI stub: " + message + "\n", at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << message << "\nin:\n"
                                        << console;
    // The next search starts at the last match, which enforces the order. A missing message leaves
    // the position alone, so the ones after it are still looked for and reported on their own.
    if (found != std::string::npos) at = found;
  }
  release_fdt_source(source);
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

const char* const ignoring = "ERROR: Ignoring DTB from command line.";
const char* const from_table = "Using DTB from configuration table";
const char* const empty = "Generating empty DTB";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, fdt_source_choice,
    ::testing::Values(
        source_case{"no_secure_boot_variable_file_wins", secure_boot::absent,
                    u"dtb=board.dtb quiet", true, "file", {"Using DTB from command line"}},
        source_case{"secure_boot_off_file_wins", secure_boot::off, u"dtb=\\board.dtb", true,
                    "file", {"Using DTB from command line"}},
        source_case{"secure_boot_off_without_dtb_takes_the_firmware_tree", secure_boot::off,
                    u"quiet", true, "firmware", {from_table}},
        source_case{"secure_boot_off_without_any_tree_generates_one", secure_boot::off, u"", false,
                    "none", {empty}},
        source_case{"secure_boot_on_refuses_the_file", secure_boot::on, u"dtb=board.dtb", true,
                    "firmware", {ignoring, from_table}},
        source_case{"secure_boot_on_refuses_dtb_inside_a_word", secure_boot::on,
                    u"xdtb=board.dtb", false, "none", {ignoring, empty}},
        source_case{"secure_boot_on_without_dtb_says_nothing_of_it", secure_boot::on, u"quiet",
                    true, "firmware", {from_table}},
        source_case{"secure_boot_unknown_counts_as_on", secure_boot::unreadable, u"dtb=board.dtb",
                    false, "none",
                    {"ERROR: Could not determine UEFI Secure Boot status.", ignoring, empty}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

class fdt_source_rules : public ::testing::Test {
 protected:
  void SetUp() override { boot_fixture::reset_stub_options(); }
};

TEST_F(fdt_source_rules, message_list_of_a_refused_file_is_exact) {
  // Name, chosen and messages stay empty because scenario_for reads only the state, the options
  // and the firmware flag.
  stub_machine m{scenario_for({"", secure_boot::on, u"dtb=board.dtb", true, "", {}})};
  fdt_source source = {nullptr, 0, false};
  ASSERT_EQ(choose_fdt_source(m.loaded_image(), "dtb=board.dtb", &source), EFI_SUCCESS);
  // The whole console is compared, so an extra line fails here, while the table above only looks
  // for its own messages.
  EXPECT_EQ(boot_fixture::console_ascii(m),
            "EFI stub: UEFI Secure Boot is enabled.\n"
            "EFI stub: ERROR: Ignoring DTB from command line.\n"
            "EFI stub: Using DTB from configuration table\n");
}

TEST_F(fdt_source_rules, a_file_that_cannot_be_loaded_stops_without_fallback) {
  stub_machine m{scenario_for({"", secure_boot::off, u"dtb=missing.dtb", true, "", {}})};
  // Marker values, never dereferenced: the pointer must come back unchanged, which shows that a
  // failed load leaves the output tree alone. A valid firmware tree is installed as well, so its
  // absence from the console shows there was no fallback.
  fdt_source source = {reinterpret_cast<const void*>(0x1234), 7, false};
  EXPECT_NE(choose_fdt_source(m.loaded_image(), "dtb=missing.dtb", &source), EFI_SUCCESS);
  EXPECT_EQ(source.tree, reinterpret_cast<const void*>(0x1234));
  const std::string console = boot_fixture::console_ascii(m);
  EXPECT_NE(console.find("EFI stub: ERROR: Failed to load device tree!\n"), std::string::npos)
      << console;
  EXPECT_EQ(console.find(from_table), std::string::npos) << console;
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

TEST_F(fdt_source_rules, several_files_arrive_back_to_back_in_one_buffer) {
  const std::vector<uint8_t> first = tree_bytes("from_file");
  // Plain filler, not a tree: only the first file has to be one, and the size still counts these
  // 100 bytes.
  const std::vector<uint8_t> second(100, 0xEE);
  stub_machine m{sim::scenario()
                     .image_device("disk")
                     .volume("disk", {{}, {{u"\\a.dtb", first}, {u"\\b.bin", second}}})
                     .load_options(u"dtb=a.dtb dtb=b.bin")};
  fdt_source source = {nullptr, 0, false};
  ASSERT_EQ(choose_fdt_source(m.loaded_image(), "dtb=a.dtb dtb=b.bin", &source), EFI_SUCCESS);
  ASSERT_TRUE(source.loaded);
  EXPECT_EQ(source.size, first.size() + second.size());
  EXPECT_EQ(memcmp(source.tree, first.data(), first.size()), 0);
  release_fdt_source(source);
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

TEST_F(fdt_source_rules, firmware_tree_with_a_damaged_header_is_ignored) {
  std::vector<uint8_t> damaged = tree_bytes("from_firmware");
  // Stored big-endian, so byte 3 is the lowest one and goes from 0xED to 0xEC.
  damaged[3] ^= 0x01;  // the magic
  stub_machine m{sim::scenario().config_table_bytes(EFI_DTB_TABLE_GUID, damaged)};
  uint32_t size = 0x1234;
  EXPECT_EQ(find_firmware_fdt(&size), nullptr);
  EXPECT_EQ(size, 0x1234u);
  fdt_source source = {nullptr, 0, false};
  ASSERT_EQ(choose_fdt_source(m.loaded_image(), "", &source), EFI_SUCCESS);
  EXPECT_EQ(source.tree, nullptr);
  // The error stands twice because the header was checked twice, once by the direct
  // find_firmware_fdt call and once while choosing.
  EXPECT_EQ(boot_fixture::console_ascii(m),
            "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n"
            "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n"
            "EFI stub: Generating empty DTB\n");
}

TEST_F(fdt_source_rules, firmware_tree_is_never_freed) {
  stub_machine m{sim::scenario().config_table_bytes(EFI_DTB_TABLE_GUID, tree_bytes("t"))};
  fdt_source source = {nullptr, 0, false};
  ASSERT_EQ(choose_fdt_source(m.loaded_image(), "", &source), EFI_SUCCESS);
  release_fdt_source(source);
  // The counts cover the machine's whole run, so neither choosing nor releasing may free anything.
  // The header check then shows the tree is still intact in place.
  EXPECT_EQ(m.calls(sim::service::free_pages), 0u);
  EXPECT_EQ(m.calls(sim::service::free_pool), 0u);
  EXPECT_EQ(fdt_check_header(m.config_table(EFI_DTB_TABLE_GUID)), 0);
}

}  // namespace
