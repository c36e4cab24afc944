// The simulated firmware where its bookkeeping is subtle: the memory map and
// its key under allocation and partial frees, the GetMemoryMap size
// protocol, ExitBootServices, failure injection, configuration tables and
// the virtual clock.
#include "tests/sim_firmware/machine.h"

#include <gtest/gtest.h>

#include <vector>

#include "efi/kernel_tables.h"
#include "efi_guids.h"
#include "tests/sim_firmware/device_path.h"

namespace {

using sim::service;

// Compares the maps entry by entry, so order and descriptor boundaries count too. VirtualStart is
// left out. The size check comes first and keeps b[i] in range.
bool same_map(const std::vector<EFI_MEMORY_DESCRIPTOR>& a,
              const std::vector<EFI_MEMORY_DESCRIPTOR>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Type != b[i].Type || a[i].PhysicalStart != b[i].PhysicalStart ||
        a[i].NumberOfPages != b[i].NumberOfPages || a[i].Attribute != b[i].Attribute) {
      return false;
    }
  }
  return true;
}

TEST(sim_memory, pool_blocks_are_accounted_and_freeing_restores_the_map) {
  sim::machine m;
  EFI_BOOT_SERVICES* bs = m.system_table()->BootServices;
  const std::vector<EFI_MEMORY_DESCRIPTOR> before = m.memory_map();
  const uint64_t key = m.memory().map_key();

  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiLoaderData, 24, &a), EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePool(EfiACPIReclaimMemory, 5000, &b), EFI_SUCCESS);
  // Pool is counted in the bytes asked for, 24 + 5000, not in whole pages.
  EXPECT_EQ(m.stub_bytes(), 5024u);
  EXPECT_EQ(m.memory_map().size(), before.size() + 2);
  // A key belongs to one state of the map. Any allocation has to change it, or ExitBootServices
  // could accept a map that is out of date.
  EXPECT_NE(m.memory().map_key(), key);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
  EXPECT_LT(reinterpret_cast<uintptr_t>(b), sim::four_gib);

  EXPECT_EQ(bs->FreePool(a), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(b), EFI_SUCCESS);
  // Freeing has to join the pages with their free neighbours again. Left-over splits would make
  // the map longer than before.
  EXPECT_TRUE(same_map(m.memory_map(), before));
  EXPECT_TRUE(sim::nothing_left_behind(m));
  // Freed blocks are kept with their contents in the order they were freed, so entry 0 is the
  // 24-byte block.
  ASSERT_EQ(m.memory().freed_pool().size(), 2u);
  EXPECT_EQ(m.memory().freed_pool()[0].contents.size(), 24u);
}

TEST(sim_memory, freeing_the_middle_of_an_allocation_keeps_both_ends) {
  sim::machine m;
  EFI_BOOT_SERVICES* bs = m.system_table()->BootServices;
  EFI_PHYSICAL_ADDRESS base = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 10, &base), EFI_SUCCESS);
  // Frees pages 2 to 6 of the ten. Pages 0 and 1 remain as one allocation, and pages 7 to 9 as
  // another.
  ASSERT_EQ(bs->FreePages(base + 2 * 4096, 5), EFI_SUCCESS);

  const std::vector<sim::allocation> left = m.memory().allocations(sim::owner::stub);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].start, base);
  EXPECT_EQ(left[0].pages, 2u);
  EXPECT_EQ(left[1].start, base + 7 * 4096);
  EXPECT_EQ(left[1].pages, 3u);
  EXPECT_EQ(m.stub_bytes(), 5 * 4096u);

  // Pages freed once are not the caller's to free again.
  EXPECT_EQ(bs->FreePages(base + 2 * 4096, 1), EFI_NOT_FOUND);
  // Besides the error status, freeing pages that are no longer held is recorded as misuse.
  EXPECT_EQ(m.misuse().size(), 1u);
}

TEST(sim_memory, scenario_regions_keep_their_boundaries) {
  // Two adjacent regions of the same kind stay two descriptors, also after
  // an allocation in one of them is freed again.
  sim::machine m{
      sim::scenario::without_memory().ram(0x40000000, 0x100000).ram(0x40100000, 0x100000)};
  EFI_BOOT_SERVICES* bs = m.system_table()->BootServices;
  const std::vector<EFI_MEMORY_DESCRIPTOR> before = m.memory_map();
  // AllocateAddress reads the wanted address from this variable. It is the first page of the first
  // region, which ends at 0x40100000, exactly where the second begins.
  EFI_PHYSICAL_ADDRESS page = 0x40000000;
  ASSERT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, 1, &page), EFI_SUCCESS);
  ASSERT_EQ(bs->FreePages(page, 1), EFI_SUCCESS);
  EXPECT_TRUE(same_map(m.memory_map(), before));
}

TEST(sim_memory, get_memory_map_reports_the_size_it_needs) {
  // The stride is larger than the 40-byte EFI_MEMORY_DESCRIPTOR, so code that steps through the
  // map by sizeof would read the wrong bytes.
  sim::machine m{sim::scenario().descriptor_size(48)};
  EFI_BOOT_SERVICES* bs = m.system_table()->BootServices;
  UINTN size = 0;
  // A recognisable value that shows whether the failing call below writes a key.
  UINTN key = 0x77;
  UINTN descriptor_size = 0;
  uint32_t version = 0;
  ASSERT_EQ(bs->GetMemoryMap(&size, nullptr, &key, &descriptor_size, &version),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, m.memory_map().size() * 48);
  EXPECT_EQ(descriptor_size, 48u);
  EXPECT_EQ(version, 1u);
  EXPECT_EQ(key, 0x77u);  // no key without a map

  // The vector comes from the host's heap, not from AllocatePool, so the simulated map does not
  // grow between the two calls and the reported size is still enough.
  std::vector<uint8_t> buffer(size);
  ASSERT_EQ(bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer.data()), &key,
                             &descriptor_size, &version),
            EFI_SUCCESS);
  EXPECT_EQ(key, m.memory().map_key());
  EFI_MEMORY_DESCRIPTOR second;
  // The second descriptor starts at byte 48, the reported stride. Copying it out avoids reading a
  // descriptor in place from a byte buffer.
  memcpy(&second, buffer.data() + 48, sizeof second);
  EXPECT_EQ(second.PhysicalStart, m.memory_map()[1].PhysicalStart);
}

TEST(sim_boot_services, exit_needs_the_current_map_key_and_ends_boot_services) {
  sim::machine m;
  EFI_BOOT_SERVICES* bs = m.system_table()->BootServices;
  // Taken before the allocation below, so it is out of date by the time ExitBootServices sees it.
  const UINTN key = m.memory().map_key();
  void* block = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiLoaderData, 8, &block), EFI_SUCCESS);
  EXPECT_EQ(bs->ExitBootServices(m.image_handle(), key), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(m.boot_services_ended());
  // The key is read again right at the call, with no allocation in between. The refused attempt
  // above left boot services running, so trying again is allowed.
  EXPECT_EQ(bs->ExitBootServices(m.image_handle(), m.memory().map_key()), EFI_SUCCESS);
  EXPECT_TRUE(m.boot_services_ended());
  // An outdated key is an ordinary refusal and not misuse, whereas calling a boot service after
  // the exit, as below, is recorded.
  EXPECT_TRUE(m.misuse().empty());
  EXPECT_EQ(bs->FreePool(block), EFI_UNSUPPORTED);
  EXPECT_EQ(m.misuse().size(), 1u);
}

TEST(sim_runtime_services, virtual_map_must_cover_every_runtime_region) {
  // The firmware's own tables lie in one runtime region.
  sim::machine m;
  EFI_RUNTIME_SERVICES* rt = m.system_table()->RuntimeServices;
  std::vector<EFI_MEMORY_DESCRIPTOR> runtime;
  for (const EFI_MEMORY_DESCRIPTOR& d : m.memory_map()) {
    if ((d.Attribute & EFI_MEMORY_RUNTIME) != 0) runtime.push_back(d);
  }
  ASSERT_EQ(runtime.size(), 1u);
  // The caller picks the virtual address by filling in VirtualStart. The physical range has to
  // stay as the memory map gave it.
  runtime[0].VirtualStart = 0x20000000;
  // Serves as map size and as descriptor size, which are equal because the map has one entry.
  const UINTN size = sizeof(EFI_MEMORY_DESCRIPTOR);

  EXPECT_EQ(rt->SetVirtualAddressMap(size, size, 1, runtime.data()), EFI_UNSUPPORTED);  // too early
  ASSERT_EQ(
      m.system_table()->BootServices->ExitBootServices(m.image_handle(), m.memory().map_key()),
      EFI_SUCCESS);
  // An empty map leaves the runtime region uncovered. The refusal does not use up the single
  // permitted call, as the next line succeeds.
  EXPECT_EQ(rt->SetVirtualAddressMap(0, size, 1, nullptr), EFI_NO_MAPPING);
  EXPECT_EQ(rt->SetVirtualAddressMap(size, size, 1, runtime.data()), EFI_SUCCESS);
  ASSERT_EQ(m.virtual_map().size(), 1u);
  EXPECT_EQ(m.virtual_map()[0].VirtualStart, 0x20000000u);
  EXPECT_EQ(rt->SetVirtualAddressMap(size, size, 1, runtime.data()), EFI_UNSUPPORTED);  // once
  EXPECT_TRUE(m.misuse().empty());
}

TEST(sim_handles, locate_device_path_takes_the_longest_match_and_returns_the_rest) {
  const EFI_GUID disk = EFI_DTB_TABLE_GUID;  // any vendor GUID will do
  // Only the addresses of these two variables matter: they stand in as distinct interface
  // pointers.
  int short_fs = 0;
  int long_fs = 0;
  const std::vector<uint8_t> volume = sim::device_path().vendor_hardware(disk).bytes();
  const std::vector<uint8_t> partition =
      sim::device_path().vendor_hardware(disk).vendor_media(disk).bytes();
  sim::machine m{sim::scenario()
                     .device_path("volume", volume)
                     .protocol("volume", EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &short_fs)
                     .device_path("partition", partition)
                     .protocol("partition", EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &long_fs)};
  // Extends the partition's path by a file node. The volume's path is a shorter prefix of it, so
  // both handles match and the longer one has to win.
  std::vector<uint8_t> wanted =
      sim::device_path().vendor_hardware(disk).vendor_media(disk).file_path(u"\\k").bytes();

  auto* path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(wanted.data());
  EFI_HANDLE device = nullptr;
  ASSERT_EQ(m.system_table()->BootServices->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                                             &path, &device),
            EFI_SUCCESS);
  EXPECT_EQ(device, m.handle("partition"));
  // partition ends in a 4-byte end node that the wanted path does not have at that place. The rest
  // therefore begins 4 bytes before partition's length, at the file node.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(path), wanted.data() + partition.size() - 4);
  EXPECT_EQ(path->Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(path->SubType, MEDIA_FILEPATH_DP);

  // The successful lookup moved path forward, so it is set back to the start. Neither handle
  // carries LoadFile2, and the lookup must fail although the paths match.
  path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(wanted.data());
  EXPECT_EQ(m.system_table()->BootServices->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &path,
                                                             &device),
            EFI_NOT_FOUND);
}

TEST(sim_failures, nth_call_answers_the_injected_status_without_effect) {
  // Starting with the second call, two calls in a row fail: calls 2 and 3 out of the four below.
  sim::machine m{sim::scenario().fail(service::allocate_pool, 2, EFI_OUT_OF_RESOURCES, 2)};
  EFI_BOOT_SERVICES* bs = m.system_table()->BootServices;
  std::vector<EFI_STATUS> results;
  for (int i = 0; i < 4; ++i) {
    void* block = nullptr;
    results.push_back(bs->AllocatePool(EfiLoaderData, 16, &block));
  }
  EXPECT_EQ(results, (std::vector<EFI_STATUS>{EFI_SUCCESS, EFI_OUT_OF_RESOURCES,
                                              EFI_OUT_OF_RESOURCES, EFI_SUCCESS}));
  // Failed calls are counted too, but they allocate nothing: calls 1 and 4 leave 2 * 16 = 32
  // bytes.
  EXPECT_EQ(m.calls(service::allocate_pool), 4u);
  EXPECT_EQ(m.stub_bytes(), 32u);
}

TEST(sim_config_tables, install_replace_and_remove) {
  int firmware_table = 0;
  int mine = 0;
  sim::machine m{sim::scenario().config_table(EFI_DTB_TABLE_GUID, &firmware_table)};
  EFI_BOOT_SERVICES* bs = m.system_table()->BootServices;
  EFI_SYSTEM_TABLE* st = m.system_table();

  // A null table means removal, and there is nothing under this GUID to remove yet.
  EXPECT_EQ(bs->InstallConfigurationTable(&memory_map_table_guid, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(bs->InstallConfigurationTable(&memory_map_table_guid, &mine), EFI_SUCCESS);
  ASSERT_EQ(st->NumberOfTableEntries, 2u);
  EXPECT_EQ(st->ConfigurationTable[1].VendorTable, &mine);
  // Only the table installed through boot services counts as left behind. The one from the
  // scenario belongs to the firmware.
  EXPECT_EQ(m.left_behind().tables.size(), 1u);

  EXPECT_EQ(bs->InstallConfigurationTable(&EFI_DTB_TABLE_GUID, &mine), EFI_SUCCESS);
  EXPECT_EQ(st->ConfigurationTable[0].VendorTable, &mine);  // replaced in place
  EXPECT_EQ(bs->InstallConfigurationTable(&EFI_DTB_TABLE_GUID, nullptr), EFI_SUCCESS);
  EXPECT_EQ(bs->InstallConfigurationTable(&memory_map_table_guid, nullptr), EFI_SUCCESS);
  EXPECT_EQ(st->NumberOfTableEntries, 0u);

  // Installing and then removing one's own table leaves no trace, but removing the firmware's
  // table does, even though it had been replaced in between.
  const sim::leftovers left = m.left_behind();
  EXPECT_TRUE(left.tables.empty());
  ASSERT_EQ(left.removed_tables.size(), 1u);
  EXPECT_TRUE(guid_equal(left.removed_tables[0], EFI_DTB_TABLE_GUID));
}

TEST(sim_events, key_wait_runs_the_clock_to_the_key_or_the_timer) {
  // Times are in microseconds: the key comes once before and once after the timer, which fires at
  // 10 seconds. Each round builds a new machine and so a new clock.
  for (const uint64_t key_at : {3'000'000ull, 20'000'000ull}) {
    sim::machine m{sim::scenario().key(u'k', 0, key_at)};
    EFI_BOOT_SERVICES* bs = m.system_table()->BootServices;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = m.system_table()->ConIn;
    EFI_EVENT timer = nullptr;
    ASSERT_EQ(bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer), EFI_SUCCESS);
    // SetTimer counts in units of 100 ns, hence the factor 10 on the microseconds.
    ASSERT_EQ(bs->SetTimer(timer, TimerRelative, 10'000'000ull * 10), EFI_SUCCESS);
    EFI_EVENT events[2] = {in->WaitForKey, timer};
    // Neither 0 nor 1, so an index that was not written cannot pass for an answer.
    UINTN index = 9;
    ASSERT_EQ(bs->WaitForEvent(2, events, &index), EFI_SUCCESS);

    const bool key_first = key_at < 10'000'000;
    EXPECT_EQ(index, key_first ? 0u : 1u);
    // The wait moves the virtual clock straight to the event that ends it: 30,000,000 units for
    // the early key, 100,000,000 for the timer.
    EXPECT_EQ(m.now(), (key_first ? key_at : 10'000'000ull) * 10);
    EFI_INPUT_KEY key{};
    // In the second round the clock has stopped at 10 seconds and the key is due at 20, so there
    // is no key to read.
    EXPECT_EQ(in->ReadKeyStroke(in, &key), key_first ? EFI_SUCCESS : EFI_NOT_READY);
    // The timer is the one event the caller created. WaitForKey belongs to the firmware and is not
    // counted.
    EXPECT_EQ(m.left_behind().events, 1u);
    EXPECT_EQ(bs->CloseEvent(timer), EFI_SUCCESS);
    EXPECT_TRUE(sim::nothing_left_behind(m));
  }
}

TEST(sim_memory_attributes, check_arguments_and_change_a_range_whole_or_not_at_all) {
  // Three pages are mapped, and the second entry overlaps the middle one, so the range as a whole
  // has no uniform attributes.
  sim::machine m{sim::scenario().memory_attributes(
      {{{0x40000000, 0x3000, EFI_MEMORY_XP}, {0x40001000, 0x1000, EFI_MEMORY_RO}}})};
  EFI_MEMORY_ATTRIBUTE_PROTOCOL* p = m.memory_attributes()->interface();
  uint64_t attributes = 0;

  EXPECT_EQ(p->GetMemoryAttributes(p, 0x40000000, 0x1000, &attributes), EFI_SUCCESS);
  EXPECT_EQ(attributes, EFI_MEMORY_XP);
  // One answer cannot describe pages that differ, so a query over all three fails although each is
  // mapped.
  EXPECT_EQ(p->GetMemoryAttributes(p, 0x40000000, 0x3000, &attributes), EFI_NO_MAPPING);
  EXPECT_EQ(p->GetMemoryAttributes(p, 0x40000000, 0x800, &attributes), EFI_INVALID_PARAMETER);
  // EFI_MEMORY_WB is a caching attribute, and this protocol takes only access attributes.
  EXPECT_EQ(p->SetMemoryAttributes(p, 0x40000000, 0x1000, EFI_MEMORY_WB), EFI_INVALID_PARAMETER);
  EXPECT_EQ(p->SetMemoryAttributes(p, 0x40000000, 0, EFI_MEMORY_RO), EFI_INVALID_PARAMETER);
  // The range runs one page past the mapped ones: nothing changes.
  EXPECT_EQ(p->ClearMemoryAttributes(p, 0x40000000, 0x4000, EFI_MEMORY_XP), EFI_UNSUPPORTED);
  // The first page was mapped and could have been changed. It still has its old attribute, so the
  // range must be checked in full before anything is written.
  EXPECT_EQ(m.memory_attributes()->attributes_at(0x40000000), EFI_MEMORY_XP);

  // Setting adds to the attributes already there. Only after XP is cleared as well do the three
  // pages agree on RO, and the query succeeds.
  EXPECT_EQ(p->SetMemoryAttributes(p, 0x40000000, 0x3000, EFI_MEMORY_RO), EFI_SUCCESS);
  EXPECT_EQ(p->ClearMemoryAttributes(p, 0x40000000, 0x3000, EFI_MEMORY_XP), EFI_SUCCESS);
  EXPECT_EQ(p->GetMemoryAttributes(p, 0x40000000, 0x3000, &attributes), EFI_SUCCESS);
  EXPECT_EQ(attributes, EFI_MEMORY_RO);
  // The count includes refused calls. Reading through attributes_at does not go through the
  // protocol and adds nothing.
  EXPECT_EQ(m.memory_attributes()->calls().size(), 9u);
  EXPECT_TRUE(m.misuse().empty());
}

}  // namespace
