// The simulated file access where it stands in for a real firmware's
// answers: LoadFile2 as edk2 offers the initrd, the file protocol's size
// rules and handle accounting, and device paths from text.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "efi/kernel_tables.h"
#include "efi_guids.h"
#include "tests/sim_firmware/device_path.h"
#include "tests/sim_firmware/machine.h"

namespace {

// The scenario's path and the expected path are both built from this value, so the comparison does
// not depend on which GUID it is.
constexpr EFI_GUID disk_guid = {0x1a2b3c4d, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};

// T has to be the interface type that belongs to guid, since the cast checks nothing. A failed
// lookup is reported but does not stop the calling test.
template <typename T>
T* protocol_on(sim::machine& m, const std::string& handle, const EFI_GUID& guid) {
  void* interface = nullptr;
  EXPECT_EQ(m.system_table()->BootServices->HandleProtocol(m.handle(handle), &guid, &interface),
            EFI_SUCCESS);
  return static_cast<T*>(interface);
}

TEST(sim_load_file2, answers_as_edk2_offers_its_initrd) {
  const std::vector<uint8_t> path =
      sim::device_path().vendor_media(QUARN_EFI_INITRD_MEDIA_GUID).bytes();
  sim::machine m{sim::scenario().load_file2("loader", {path, {1, 2, 3}})};
  auto* loader = protocol_on<EFI_LOAD_FILE2_PROTOCOL>(m, "loader", EFI_LOAD_FILE2_PROTOCOL_GUID);

  // LocateDevicePath advances the pointer it is given, not the bytes. The copy therefore still
  // holds the whole path for the last call of this test.
  std::vector<uint8_t> asked = path;
  auto* rest = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(asked.data());
  EFI_HANDLE device = nullptr;
  ASSERT_EQ(m.system_table()->BootServices->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &rest,
                                                             &device),
            EFI_SUCCESS);
  // The handle's path matches everything up to the end node, so only that node remains. This
  // remainder is what LoadFile expects.
  EXPECT_EQ(rest->Type, END_DEVICE_PATH_TYPE);

  // A size of 0 with no buffer is the usual way to ask for the size. The answer, 3, stays in size
  // for the calls that follow.
  UINTN size = 0;
  EXPECT_EQ(loader->LoadFile(loader, rest, EFI_FALSE, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 3u);
  uint8_t buffer[3] = {};
  // With boot policy set the request is refused even though the buffer is large enough.
  EXPECT_EQ(loader->LoadFile(loader, rest, EFI_TRUE, &size, buffer), EFI_UNSUPPORTED);
  EXPECT_EQ(loader->LoadFile(loader, rest, EFI_FALSE, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(buffer[2], 3);
  EXPECT_TRUE(m.misuse().empty());

  // Passing the full path instead of the remainder is a caller's mistake: it gets an error and is
  // also recorded as misuse, unlike the refusals above.
  auto* whole = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(asked.data());
  EXPECT_EQ(loader->LoadFile(loader, whole, EFI_FALSE, &size, buffer), EFI_NOT_FOUND);
  EXPECT_EQ(m.misuse().size(), 1u);
}

TEST(sim_file_system, info_size_rules_and_handles_left_open) {
  sim::sim_file f;
  f.path = u"\\boot\\initrd.img";
  f.contents = std::vector<uint8_t>(5000, 7);
  sim::machine m{sim::scenario().volume("disk", {{}, {f}})};
  auto* volume =
      protocol_on<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(m, "disk", EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID);

  EFI_FILE_PROTOCOL* root = nullptr;
  ASSERT_EQ(volume->OpenVolume(volume, &root), EFI_SUCCESS);
  EFI_FILE_PROTOCOL* file = nullptr;
  EXPECT_EQ(root->Open(root, &file, u"boot\\missing", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  // The file exists, so it is the write mode alone that is refused.
  EXPECT_EQ(
      root->Open(root, &file, u"\\boot\\initrd.img", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0),
      EFI_WRITE_PROTECTED);
  ASSERT_EQ(root->Open(root, &file, u"boot\\initrd.img", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  // The root and the file count as one handle each. The two failed opens above added none.
  EXPECT_EQ(m.left_behind().open_files, 2u);

  // The size covers the name with its terminator: 11 characters of 2 bytes, 22 bytes after the
  // fixed fields. One byte less must be refused, and the needed size reported.
  const UINTN needed = offsetof(EFI_FILE_INFO, FileName) + sizeof(u"initrd.img");
  alignas(8) uint8_t info[200];
  UINTN size = needed - 1;
  EXPECT_EQ(file->GetInfo(file, &EFI_FILE_INFO_ID, &size, info), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, needed);
  size = sizeof info;
  ASSERT_EQ(file->GetInfo(file, &EFI_FILE_INFO_ID, &size, info), EFI_SUCCESS);
  EXPECT_EQ(size, needed);
  EFI_FILE_INFO fields;
  // The fixed fields are copied into a proper object. The name is read from the raw buffer
  // instead, because it runs on past the structure.
  memcpy(&fields, info, sizeof fields);
  EXPECT_EQ(fields.FileSize, 5000u);
  EXPECT_EQ(
      std::u16string(reinterpret_cast<const char16_t*>(info + offsetof(EFI_FILE_INFO, FileName))),
      u"initrd.img");

  std::vector<uint8_t> buffer(6000);
  size = buffer.size();
  EXPECT_EQ(file->Read(file, &size, buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(size, 5000u);
  // size is both input and output. The first read lowers it from 6000 to 5000, and the second,
  // starting at the end of the file, succeeds with 0 rather than failing.
  EXPECT_EQ(file->Read(file, &size, buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(size, 0u);  // at the end

  EXPECT_EQ(file->Close(file), EFI_SUCCESS);
  EXPECT_EQ(root->Close(root), EFI_SUCCESS);
  EXPECT_TRUE(sim::nothing_left_behind(m));
  EXPECT_TRUE(m.misuse().empty());
  // A second close is refused and recorded. It is called through root itself, so the simulator
  // must keep a closed handle's structure readable.
  EXPECT_EQ(root->Close(root), EFI_INVALID_PARAMETER);
  EXPECT_EQ(m.misuse().size(), 1u);
}

TEST(sim_device_path_text, known_nodes_then_file_paths_in_a_pool_block_for_the_caller) {
  const std::vector<uint8_t> disk = sim::device_path().vendor_hardware(disk_guid).bytes();
  sim::machine m{sim::scenario().device_path_from_text({{u"VenHw(disk)", disk}})};
  auto* from_text = protocol_on<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL>(
      m, "device_path_from_text", EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID);

  // The text before the first slash is looked up among the scenario's nodes. All that follows
  // becomes a single file path node, so the slash inside "(1/2)" does not split it.
  EFI_DEVICE_PATH_PROTOCOL* path = from_text->ConvertTextToDevicePath(u"VenHw(disk)/\\a\\b(1/2)");
  ASSERT_NE(path, nullptr);
  const std::vector<uint8_t> expected =
      sim::device_path().vendor_hardware(disk_guid).file_path(u"\\a\\b(1/2)").bytes();
  EXPECT_EQ(memcmp(path, expected.data(), expected.size()), 0);
  // The converted path is one pool block charged to the caller, who has to free it with FreePool.
  EXPECT_EQ(m.left_behind().allocations.size(), 1u);
  EXPECT_EQ(m.system_table()->BootServices->FreePool(path), EFI_SUCCESS);
  EXPECT_TRUE(sim::nothing_left_behind(m));

  EXPECT_EQ(from_text->ConvertTextToDevicePath(u""), nullptr);
}

}  // namespace
