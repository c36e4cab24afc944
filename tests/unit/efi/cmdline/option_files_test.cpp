// load_option_files: the files "initrd=" (or "dtb=") names, from the volume
// their device path leads to or from the image's own, joined into one page
// buffer; and what a failure leaves (nothing).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi/cmdline/option_files.h"
#include "efi/memory/pages.h"
#include "tests/sim_firmware/device_path.h"
#include "tests/unit/efi/cmdline/file_fixture.h"
#include "tests/unit/efi/console_text.h"
#include "tests/unit/efi/stub_machine.h"

namespace {

using sim::service;

constexpr EFI_GUID disk_guid = {0x1a2b3c4d, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
// Differs from disk_guid, so the two volumes have distinct device paths and a path leads to just
// one of them.
constexpr EFI_GUID usb_guid = {0x1a2b3c4d, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};

// The volume and the text protocol both take their bytes from here, so a converted text leads to
// exactly the volume's path.
std::vector<uint8_t> disk_path() { return sim::device_path().vendor_hardware(disk_guid).bytes(); }
std::vector<uint8_t> usb_path() { return sim::device_path().vendor_hardware(usb_guid).bytes(); }

// size bytes that differ from those of another seed.
std::vector<uint8_t> data(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  // i * 7 alone would repeat after 256 bytes; i >> 8 shifts each further block by one, so swapped
  // or misplaced blocks show up in a comparison.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

// The stub loaded from volume "disk"; a second volume "usb"; the
// device-path-from-text protocol knows both volumes' node texts.
sim::scenario with_files(const std::u16string& options, std::vector<sim::sim_file> disk_files,
                         std::vector<sim::sim_file> usb_files = {}) {
  // The image's device is "disk", so a name that leads to no volume is read from there, and "usb"
  // is reached just through a device path.
  return sim::scenario()
      .load_options(options)
      .image_device("disk")
      .volume("disk", {disk_path(), std::move(disk_files)})
      .volume("usb", {usb_path(), std::move(usb_files)})
      .device_path_from_text({{u"VenHw(disk)", disk_path()}, {u"VenHw(usb)", usb_path()}});
}

// Neither zero nor equal to each other, so a test can tell outputs that were set to zero (nothing
// named) from outputs that were not written (a failure).
constexpr uint32_t untouched_address = 0xAAAA;
constexpr uint32_t untouched_size = 0xBBBB;

struct load_result {
  EFI_STATUS status;
  uint32_t address = untouched_address;
  uint32_t size = untouched_size;
  std::vector<uint8_t> bytes;  // the buffer's contents on success
};

load_result load(stub_machine& m, uint32_t soft_limit = 0xFFFFFFFF,
                 uint32_t hard_limit = 0xFFFFFFFF) {
  load_result r;
  // 14 is the length of "initrd=" in bytes, seven units of two.
  r.status = load_option_files(m.loaded_image(), u"initrd=", 14, soft_limit, hard_limit, &r.address,
                               &r.size);
  // The address is read on success alone; otherwise it holds the marker value or zero and points
  // to no buffer.
  if (r.status == EFI_SUCCESS) {
    const auto* start = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(r.address));
    r.bytes.assign(start, start + r.size);
  }
  return r;
}

// Leaves out pool blocks and whatever the stub does not own, so a test can count the file buffers
// alone.
std::vector<sim::allocation> stub_pages(const sim::machine& m) {
  std::vector<sim::allocation> pages;
  for (const sim::allocation& a : m.memory().allocations(sim::owner::stub)) {
    if (a.what == sim::allocation::kind::pages) pages.push_back(a);
  }
  return pages;
}

// The caller's free of a successful result leaves nothing behind.
void free_result_and_expect_nothing_left(stub_machine& m, const load_result& r) {
  // Frees by the reported size, as a real caller has to, since the page count is not handed out.
  // The size must therefore lead to the same number of pages that were allocated.
  free_pages_sized(r.size, r.address);
  EXPECT_TRUE(sim::nothing_left_behind(m));
  EXPECT_TRUE(m.misuse().empty());
}

void expect_failure_left_nothing(const stub_machine& m, const load_result& r) {
  // The outputs must keep their marker values: a caller that looks at them after a failure finds
  // what it put there, not the address of a freed buffer.
  EXPECT_EQ(r.address, untouched_address);
  EXPECT_EQ(r.size, untouched_size);
  EXPECT_TRUE(sim::nothing_left_behind(m));
  EXPECT_TRUE(m.misuse().empty());
}

TEST(load_option_files, joins_the_named_files_in_their_order) {
  const std::vector<uint8_t> a = data(3000, 1);
  const std::vector<uint8_t> b = data(5000, 2);
  // The options name b.img first while the volume lists a.img first, so the joined bytes show
  // which order counts.
  stub_machine m{with_files(u"root=/dev/vda initrd=b.img initrd=\\boot\\a.img",
                            {file(u"\\boot\\a.img", a), file(u"\\b.img", b)})};
  const load_result r = load(m);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.size, 8000u);
  EXPECT_EQ(r.bytes, joined(b, a));
  EXPECT_EQ(console(m), "");

  const std::vector<sim::file_open_call>& opens = m.files().opens();
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].name, u"b.img");
  // The leading backslash is gone because the scan drops separators at the start of a name; the
  // one inside stays.
  EXPECT_EQ(opens[1].name, u"boot\\a.img");
  for (const sim::file_open_call& open : opens) {
    EXPECT_EQ(open.volume, "disk");
    EXPECT_EQ(open.mode, EFI_FILE_MODE_READ);
    EXPECT_EQ(open.attributes, 0u);
  }
  const std::vector<sim::allocation> pages = stub_pages(m);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].start, r.address);
  // 8000 bytes fit in two pages. The first file's 5000 already take two, so the second goes into
  // the room left behind it.
  EXPECT_EQ(pages[0].pages, 2u);
  EXPECT_EQ(pages[0].type, EfiLoaderData);
  free_result_and_expect_nothing_left(m, r);
}

TEST(load_option_files, grows_the_buffer_only_for_new_pages) {
  struct sizes {
    size_t first;
    size_t second;
    uint32_t allocations;
  };
  // 1000 + 3096 fill one page exactly and need no second allocation. 3000 + 3000 spill into a
  // second page, and so does the single byte behind a full page of 4096.
  for (const sizes& s : {sizes{1000, 3096, 1}, sizes{3000, 3000, 2}, sizes{4096, 1, 2}}) {
    const std::vector<uint8_t> a = data(s.first, 3);
    const std::vector<uint8_t> b = data(s.second, 4);
    stub_machine m{with_files(u"initrd=a initrd=b", {file(u"\\a", a), file(u"\\b", b)})};
    const load_result r = load(m);
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(r.bytes, joined(a, b)) << s.first << " + " << s.second;
    EXPECT_EQ(m.calls(service::allocate_pages), s.allocations) << s.first << " + " << s.second;
    // After growing, one block remains: the smaller buffer has been copied and freed.
    EXPECT_EQ(stub_pages(m).size(), 1u);
    free_result_and_expect_nothing_left(m, r);
  }
}

TEST(load_option_files, reads_a_file_that_comes_in_pieces) {
  sim::sim_file piecemeal = file(u"\\a", data(10000, 5));
  // The volume hands out at most 3000 bytes for a read, so 10000 bytes take four reads: three of
  // 3000 and one of 1000. A short read is not the end of the file.
  piecemeal.read_limit = 3000;
  stub_machine m{with_files(u"initrd=a", {piecemeal})};
  const load_result r = load(m);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.bytes, data(10000, 5));
  EXPECT_EQ(m.calls(service::file_read), 4u);
  free_result_and_expect_nothing_left(m, r);
}

TEST(load_option_files, nothing_named_is_not_ready_with_zero_outputs) {
  // Neither word counts: "INITRD=" differs in case and the last "initrd" has no equals sign.
  stub_machine m{with_files(u"root=/dev/vda INITRD=a initrd", {file(u"\\a", data(10, 1))})};
  const load_result r = load(m);
  EXPECT_EQ(r.status, EFI_NOT_READY);
  EXPECT_EQ(r.address, 0u);
  EXPECT_EQ(r.size, 0u);
  EXPECT_TRUE(m.files().opens().empty());
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

TEST(load_option_files, without_load_options_nothing_is_named) {
  // No options at all have to end the same way as options that name no file.
  stub_machine m{sim::scenario().image_device("disk").volume("disk", {})};
  const load_result r = load(m);
  EXPECT_EQ(r.status, EFI_NOT_READY);
  EXPECT_EQ(r.address, 0u);
  EXPECT_EQ(r.size, 0u);
}

TEST(load_option_files, only_empty_files_is_not_ready_without_an_allocation) {
  stub_machine m{with_files(u"initrd=e initrd=f", {file(u"\\e", {}), file(u"\\f", {})})};
  const load_result r = load(m);
  EXPECT_EQ(r.status, EFI_NOT_READY);
  EXPECT_EQ(r.address, 0u);
  EXPECT_EQ(r.size, 0u);
  // Both files were opened to learn their sizes, but a total of zero bytes must not lead to an
  // allocation.
  EXPECT_EQ(m.files().opens().size(), 2u);
  EXPECT_EQ(m.calls(service::allocate_pages), 0u);
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

TEST(load_option_files, empty_files_add_nothing) {
  // The empty file comes before and after the one with contents, so it must neither count as a
  // failure at the start nor end or grow the buffer later.
  stub_machine m{
      with_files(u"initrd=e initrd=a initrd=e", {file(u"\\e", {}), file(u"\\a", data(100, 6))})};
  const load_result r = load(m);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.bytes, data(100, 6));
  free_result_and_expect_nothing_left(m, r);
}

TEST(load_option_files, null_outputs_are_refused_before_anything_else) {
  stub_machine m{with_files(u"initrd=a", {file(u"\\a", data(10, 1))})};
  uint32_t value = 0;
  EXPECT_EQ(load_option_files(m.loaded_image(), u"initrd=", 14, ~0u, ~0u, nullptr, &value),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(load_option_files(m.loaded_image(), u"initrd=", 14, ~0u, ~0u, &value, nullptr),
            EFI_INVALID_PARAMETER);
  // The outputs are checked before any firmware service is called, and no message is printed.
  EXPECT_TRUE(m.call_log().empty());
  EXPECT_EQ(console(m), "");
}

TEST(load_option_files, device_path_text_of_a_volume_names_a_file_there) {
  // Both volumes hold the same path with different contents: 10 bytes on "disk", 20 on "usb". The
  // bytes loaded therefore tell which volume was read.
  stub_machine m{with_files(u"initrd=VenHw(usb)/\\boot\\x.img",
                            {file(u"\\boot\\x.img", data(10, 1))},
                            {file(u"\\boot\\x.img", data(20, 2))})};
  const load_result r = load(m);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.bytes, data(20, 2));
  ASSERT_EQ(m.files().opens().size(), 1u);
  EXPECT_EQ(m.files().opens()[0].volume, "usb");
  // The leading backslash stays because this name comes from the file path node of the converted
  // device path, not from the scanned text.
  EXPECT_EQ(m.files().opens()[0].name, u"\\boot\\x.img");
  EXPECT_EQ(m.device_path_text()->texts(),
            std::vector<std::u16string>{u"VenHw(usb)/\\boot\\x.img"});
  free_result_and_expect_nothing_left(m, r);  // the converted path was freed too
}

TEST(load_option_files, name_no_volume_matches_is_read_from_the_own_volume_as_written) {
  // Here the text leads to no volume. The scan drops the first slash and the one inside becomes a
  // backslash, so the own volume is asked for boot\x.img.
  stub_machine m{with_files(u"initrd=/boot/x.img", {file(u"\\boot\\x.img", data(10, 1))},
                            {file(u"\\boot\\x.img", data(20, 2))})};
  const load_result r = load(m);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.bytes, data(10, 1));
  ASSERT_EQ(m.files().opens().size(), 1u);
  EXPECT_EQ(m.files().opens()[0].volume, "disk");
  EXPECT_EQ(m.files().opens()[0].name, u"boot\\x.img");
  EXPECT_EQ(console(m), "");
  free_result_and_expect_nothing_left(m, r);
}

TEST(load_option_files, without_device_path_from_text_the_own_volume_is_used_silently) {
  // Without the protocol the whole text is taken as a file name. The slash becomes a backslash in
  // front of the one already there, which is why the file on "disk" has two in a row. The second
  // name is then loaded as usual.
  stub_machine m{
      sim::scenario()
          .load_options(u"initrd=VenHw(usb)/\\x initrd=y")
          .image_device("disk")
          .volume("disk", {disk_path(),
                           {file(u"\\VenHw(usb)\\\\x", data(5, 1)), file(u"\\y", data(6, 2))}})};
  const load_result r = load(m);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.bytes, joined(data(5, 1), data(6, 2)));
  EXPECT_EQ(console(m), "");
  free_result_and_expect_nothing_left(m, r);
}

TEST(load_option_files, device_path_from_text_is_looked_up_once_for_the_run) {
  stub_machine m{with_files(u"initrd=a initrd=a", {file(u"\\a", data(10, 1))})};
  const load_result first = load(m);
  const load_result second = load(m);
  ASSERT_EQ(first.status, EFI_SUCCESS);
  ASSERT_EQ(second.status, EFI_SUCCESS);
  // Two loads of two names convert four texts but look the protocol up once: the result is kept
  // between names and between loads.
  EXPECT_EQ(m.calls(service::locate_protocol), 1u);
  EXPECT_EQ(m.calls(service::convert_text_to_device_path), 4u);
  free_pages_sized(first.size, first.address);
  free_result_and_expect_nothing_left(m, second);
}

// The text converts to a path with a 300-character file node. The name buffer holds 255 and a
// terminator, and the volume has a file under exactly that shortened name, so a cut at any other
// length would not find it.
TEST(load_option_files, file_path_node_name_is_cut_at_255_characters) {
  const std::u16string long_name(300, u'y');
  stub_machine m{
      sim::scenario()
          .load_options(u"initrd=VenHw(long)")
          .image_device("disk")
          .volume("disk", {disk_path(), {}})
          .volume("usb", {usb_path(), {file(u"\\" + long_name.substr(0, 255), data(10, 1))}})
          .device_path_from_text(
              {{u"VenHw(long)",
                sim::device_path().vendor_hardware(usb_guid).file_path(long_name).bytes()}})};
  const load_result r = load(m);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  ASSERT_EQ(m.files().opens().size(), 1u);
  EXPECT_EQ(m.files().opens()[0].name, long_name.substr(0, 255));
  free_result_and_expect_nothing_left(m, r);
}

TEST(load_option_files, named_volume_that_cannot_be_opened_as_not_found_falls_back) {
  // The first volume opened is "usb". EFI_NOT_FOUND there leads on to the own volume, whereas the
  // "named_volume_open" case below shows that EFI_DEVICE_ERROR ends the load.
  stub_machine m{
      with_files(u"initrd=VenHw(usb)/\\x", {file(u"\\x", data(10, 1))}, {file(u"\\x", data(20, 2))})
          .fail(service::open_volume, 1, EFI_NOT_FOUND)};
  const load_result r = load(m);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.bytes, data(10, 1));  // from the own volume, under the path name
  // The name opened is the one from the device path's file node, backslash included, not the text
  // of the option.
  EXPECT_EQ(m.files().opens()[0].name, u"\\x");
  EXPECT_EQ(console(m), "EFI stub: ERROR: Failed to open volume\r\n");
  free_result_and_expect_nothing_left(m, r);
}

// A file whose GetInfo reports reported bytes.
sim::sim_file reporting(const std::u16string& path, std::vector<uint8_t> contents,
                        uint64_t reported) {
  // Changes what the file information says but not the contents, so the two can disagree in either
  // direction.
  sim::sim_file f = file(path, std::move(contents));
  f.reported_size = reported;
  return f;
}

// The failures: a failure at any step of the second of two files, and the
// files, paths and volumes that cannot be read. Each gives its message alone
// and its status, frees an earlier file's buffer, closes every handle and
// leaves the outputs untouched.
struct failure_case {
  const char* name;
  sim::scenario setup;
  EFI_STATUS status;
  // The complete console output, so a second message for the same failure would be noticed.
  const char* message;
};

// Found by googletest when it prints a parameter; without it a failing case would be shown as the
// raw bytes of the struct.
void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class load_option_files_failure : public ::testing::TestWithParam<failure_case> {};

TEST_P(load_option_files_failure, reports_frees_and_closes_everything) {
  const failure_case& c = GetParam();
  stub_machine m{c.setup};
  const load_result r = load(m);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(console(m), c.message);
  expect_failure_left_nothing(m, r);
}

// "a" on the own volume "disk", "b" on both volumes; the second file's
// step fails.
sim::scenario second_file_failing(const char16_t* options, service which, uint32_t nth,
                                  EFI_STATUS status) {
  // "a" fills one page exactly, so "b" is certain to need a second allocation; the "allocation"
  // case, which fails the second call, depends on that. The step before has always succeeded for
  // "a", so there is a buffer to free.
  return with_files(options, {file(u"\\a", data(4096, 1)), file(u"\\b", data(100, 2))},
                    {file(u"\\b", data(100, 3))})
      .fail(which, nth, status);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    steps, load_option_files_failure,
    ::testing::Values(
        failure_case{"named_volume_open",
                     second_file_failing(u"initrd=a initrd=VenHw(usb)/b", service::open_volume, 2,
                                         EFI_DEVICE_ERROR),
                     EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to open volume\r\n"},
        failure_case{"own_volume_handle",
                     second_file_failing(u"initrd=a initrd=b", service::handle_protocol, 2,
                                         EFI_UNSUPPORTED),
                     EFI_UNSUPPORTED, "EFI stub: ERROR: Failed to handle fs_proto\r\n"},
        failure_case{"own_volume_open",
                     second_file_failing(u"initrd=a initrd=b", service::open_volume, 2,
                                         EFI_VOLUME_CORRUPTED),
                     EFI_VOLUME_CORRUPTED, "EFI stub: ERROR: Failed to open volume\r\n"},
        failure_case{"file_open",
                     second_file_failing(u"initrd=a initrd=/b", service::file_open, 2,
                                         EFI_NOT_FOUND),
                     EFI_NOT_FOUND, "EFI stub: ERROR: Failed to open file: b\r\n"},
        failure_case{"file_info",
                     second_file_failing(u"initrd=a initrd=b", service::file_get_info, 2,
                                         EFI_DEVICE_ERROR),
                     EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to get file info\r\n"},
        failure_case{"allocation",
                     second_file_failing(u"initrd=a initrd=b", service::allocate_pages, 2,
                                         EFI_OUT_OF_RESOURCES),
                     EFI_OUT_OF_RESOURCES,
                     "EFI stub: ERROR: Failed to allocate memory for files\r\n"},
        failure_case{"read",
                     second_file_failing(u"initrd=a initrd=b", service::file_read, 2,
                                         EFI_DEVICE_ERROR),
                     EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to read file\r\n"},
        // A path that ends at the volume names no file: the earlier file is
        // not kept.
        failure_case{"path_that_ends_at_the_volume",
                     with_files(u"initrd=a initrd=VenHw(usb)", {file(u"\\a", data(5000, 1))}),
                     EFI_LOAD_ERROR,
                     "EFI stub: WARNING: Unexpected device path node type: (7f, ff)\r\n"},
        failure_case{"missing_file_with_its_name", with_files(u"initrd=/boot/missing.img", {}),
                     EFI_NOT_FOUND,
                     "EFI stub: ERROR: Failed to open file: boot\\missing.img\r\n"},
        failure_case{"own_device_without_a_file_system",
                     sim::scenario().load_options(u"initrd=a").image_device("net"),
                     EFI_UNSUPPORTED, "EFI stub: ERROR: Failed to handle fs_proto\r\n"},
        failure_case{"file_shorter_than_its_information",
                     with_files(u"initrd=a", {reporting(u"\\a", data(3000, 1), 5000)}),
                     EFI_END_OF_FILE, "EFI stub: ERROR: Failed to read file\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Sizes that 32 bits cannot hold are refused before any allocation.
TEST(load_option_files, file_or_total_beyond_32_bits_is_refused) {
  struct sizes {
    uint64_t first;
    uint64_t second;
    uint32_t allocations;
  };
  // 2^32 alone does not fit in 32 bits, so nothing is allocated. 0x2000 + 0xFFFFE001 is
  // 0x100000001, which would wrap to 1 in 32 bits. 0x2000 plus the largest 64-bit value would wrap
  // to 0x1FFF even in 64 bits, so the total cannot be checked by a plain addition.
  for (const sizes& s : {sizes{uint64_t{1} << 32, 0, 0}, sizes{0x2000, 0xFFFFE001, 1},
                         sizes{0x2000, ~uint64_t{0}, 1}}) {
    sim::sim_file a = file(u"\\a", data(0x2000, 1));
    a.reported_size = s.first;
    sim::sim_file b = file(u"\\b", {});
    b.reported_size = s.second;
    stub_machine m{with_files(u"initrd=a initrd=b", {a, b})};
    const load_result r = load(m);
    EXPECT_EQ(r.status, EFI_OUT_OF_RESOURCES);
    // In the last two rows the first file is already loaded when the second is refused. Its one
    // allocation is counted here and has to be freed again.
    EXPECT_EQ(m.calls(service::allocate_pages), s.allocations);
    EXPECT_EQ(console(m), "EFI stub: ERROR: Failed to allocate memory for files\r\n");
    expect_failure_left_nothing(m, r);
  }
}

TEST(load_option_files, file_that_grew_after_its_information_is_read_as_large_as_it_was) {
  const std::vector<uint8_t> contents = data(9000, 1);
  sim::sim_file grown = file(u"\\a", contents);
  // The information says 4096 although the file holds 9000 bytes. The buffer is sized by the
  // information, so reading must stop there and not run to the end of the file.
  grown.reported_size = 4096;
  stub_machine m{with_files(u"initrd=a", {grown})};
  const load_result r = load(m);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.bytes, std::vector<uint8_t>(contents.begin(), contents.begin() + 4096));
  free_result_and_expect_nothing_left(m, r);
}

// Limits: the soft one is tried first only when it is lower, and left only
// when it has no room.
TEST(load_option_files, soft_limit_first_then_hard_limit) {
  struct limits_case {
    uint32_t soft;
    uint32_t hard;
    // EFI_SUCCESS means that nothing is injected and the simulated memory decides by itself.
    EFI_STATUS first_allocation;  // injected, or EFI_SUCCESS
    EFI_STATUS status;
    uint32_t allocations;
    uint32_t highest;  // the buffer ends at or below this + 1
  };
  for (const limits_case& c : {
           // The first soft limit has room, so one attempt does. The second lies below the start
           // of RAM and leads to a second attempt under the hard limit. The third fails with
           // EFI_DEVICE_ERROR, which does not mean a lack of room, so there is no retry. The
           // fourth is above the hard limit and is skipped.
           limits_case{0x40FFFFFF, 0xFFFFFFFF, EFI_SUCCESS, EFI_SUCCESS, 1, 0x40FFFFFF},
           limits_case{0x3FFFFFFF, 0x41FFFFFF, EFI_SUCCESS, EFI_SUCCESS, 2, 0x41FFFFFF},
           limits_case{0x40FFFFFF, 0xFFFFFFFF, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, 1, 0},
           limits_case{0xFFFFFFFF, 0x40FFFFFF, EFI_SUCCESS, EFI_SUCCESS, 1, 0x40FFFFFF},
       }) {
    sim::scenario s = with_files(u"initrd=a", {file(u"\\a", data(5000, 1))});
    if (c.first_allocation != EFI_SUCCESS) s.fail(service::allocate_pages, 1, c.first_allocation);
    stub_machine m{s};
    const load_result r = load(m, c.soft, c.hard);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(m.calls(service::allocate_pages), c.allocations);
    if (r.status == EFI_SUCCESS) {
      // 5000 bytes occupy two pages, and the whole block has to stay below the limit, not just the
      // file. The sums are made in 64 bits so that they cannot wrap.
      EXPECT_LE(uint64_t{r.address} + 2 * 4096, uint64_t{c.highest} + 1);
      free_result_and_expect_nothing_left(m, r);
    } else {
      expect_failure_left_nothing(m, r);
    }
  }
}

TEST(load_option_files, dtb_option_loads_only_its_own_files) {
  stub_machine m{with_files(u"initrd=a dtb=b.dtb",
                            {file(u"\\a", data(10, 1)), file(u"\\b.dtb", data(20, 2))})};
  uint32_t address = 0;
  uint32_t size = 0;
  // 8 is the length of "dtb=" in bytes. The same options would give "a" for "initrd=", so the
  // option passed in alone decides which files are opened.
  ASSERT_EQ(load_option_files(m.loaded_image(), u"dtb=", 8, ~0u, ~0u, &address, &size),
            EFI_SUCCESS);
  EXPECT_EQ(size, 20u);
  ASSERT_EQ(m.files().opens().size(), 1u);
  EXPECT_EQ(m.files().opens()[0].name, u"b.dtb");
  free_pages_sized(size, address);
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

}  // namespace
