// The memory-reservation record the boot sequence installs for the kernel.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "efi/entry/boot_sequence.h"
#include "efi/kernel_tables.h"
#include "tests/unit/efi/boot_fixture.h"
#include "tests/unit/efi/stub_machine.h"

namespace {

using sim::service;

// Runs install_memreserve_entry against a simulated machine and checks the three ways it can end:
// the record installed, the pool allocation refused, and the table installation refused. Each test
// builds its own stub_machine after SetUp has reset the stub's options, then judges the result by
// the machine's configuration tables, pool blocks and console.
class memreserve : public ::testing::Test {
 protected:
  void SetUp() override { boot_fixture::reset_stub_options(); }
};

TEST_F(memreserve, empty_record_is_installed_for_the_kernel) {
  stub_machine m;
  install_memreserve_entry();
  const void* record = m.config_table(memreserve_entry_table_guid);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(memcmp(record, std::vector<uint8_t>(16, 0).data(), 16), 0);
  const sim::allocation* block = m.memory().pool_block(record);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->type, EfiLoaderData);
  EXPECT_EQ(block->bytes, 16u);
  EXPECT_EQ(m.console_text(), u"");
}

TEST_F(memreserve, failed_allocation_is_reported_and_installs_nothing) {
  stub_machine m{sim::scenario().fail(service::allocate_pool, 1, EFI_OUT_OF_RESOURCES)};
  install_memreserve_entry();
  EXPECT_EQ(boot_fixture::console_ascii(m),
            "EFI stub: ERROR: Failed to allocate memreserve entry!\n");
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

TEST_F(memreserve, failed_install_is_reported_and_frees_the_record) {
  stub_machine m{
      sim::scenario().fail(service::install_configuration_table, 1, EFI_OUT_OF_RESOURCES)};
  install_memreserve_entry();
  EXPECT_EQ(boot_fixture::console_ascii(m),
            "EFI stub: ERROR: Failed to install memreserve config table!\n");
  // The allocation succeeded here, so the record already existed when the installation failed;
  // this holds only if it was freed again.
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

}  // namespace
