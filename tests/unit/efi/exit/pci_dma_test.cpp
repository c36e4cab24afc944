// disable_pci_dma: which devices lose their drivers, which bridges lose bus
// mastering, and the failures that pass with or without a message.
#include "efi/exit/pci_dma.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim_firmware/text.h"
#include "tests/unit/efi/stub_machine.h"

namespace {

using sim::service;

// A class code here holds the base class in the high byte and the subclass in the low byte. Both
// display codes share base class 0x03, so the two tell an exemption for VGA alone from one for all
// displays.
constexpr uint16_t vga_display = 0x0300;
constexpr uint16_t other_display = 0x0380;
constexpr uint16_t pci_bridge = 0x0604;
constexpr uint16_t ethernet = 0x0200;

// Console text is compared whole, so the expected string carries the stub's prefix and the CR LF
// that ends the line.
std::u16string error_text(const std::string& text) {
  return sim::ascii16("EFI stub: ERROR: " + text + "\r\n");
}

// Walks down with i one past the element looked at, so the unsigned index cannot wrap below zero.
// A service that was not called gives log.size(), which no index of a real call can exceed, so the
// order check in the first test also fails when nothing was disconnected.
size_t last_call(const sim::machine& m, service which) {
  const std::vector<service>& log = m.call_log();
  for (size_t i = log.size(); i > 0; --i) {
    if (log[i - 1] == which) return i - 1;
  }
  return log.size();
}

size_t first_call(const sim::machine& m, service which) {
  const std::vector<service>& log = m.call_log();
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i] == which) return i;
  }
  return log.size();
}

// Run last in each test here, after disable_pci_dma has returned, so that a handle buffer still
// allocated on some exit path shows up.
void expect_clean(const sim::machine& m) {
  EXPECT_TRUE(sim::nothing_left_behind(m));
  EXPECT_TRUE(m.misuse().empty());
}

// Devices that set no command start at 0x0007, with bus mastering (bit 2, 0x0004) on. Stopping a
// bridge clears that bit alone: 0x0007 becomes 0x0003, and 0x0507 becomes 0x0503 with its high
// byte kept.
struct device_case {
  sim::pci_device_setup device;
  bool disconnected;
  uint16_t command_after;
};

TEST(disable_pci_dma, disconnects_off_bus_0_except_vga_and_stops_every_bridge) {
  // The two actions are independent. root_port stays connected because it is on bus 0, yet still
  // loses bus mastering; nic2 loses its drivers but keeps 0x0007 because it is no bridge. The
  // device named display is disconnected although vga on the same bus is not.
  const std::vector<device_case> cases = {
      {{.handle = "root_port", .bus = 0, .class_code = pci_bridge}, false, 0x0003},
      {{.handle = "nic0", .bus = 0, .class_code = ethernet}, false, 0x0007},
      {{.handle = "vga", .bus = 1, .class_code = vga_display}, false, 0x0007},
      {{.handle = "display", .bus = 1, .class_code = other_display}, true, 0x0007},
      {{.handle = "bridge", .bus = 1, .class_code = pci_bridge, .command = 0x0507}, true, 0x0503},
      {{.handle = "idle_bridge", .bus = 2, .class_code = pci_bridge, .command = 0x0003},
       true,
       0x0003},
      {{.handle = "nic2", .bus = 2, .device = 3, .function = 1, .class_code = ethernet},
       true,
       0x0007},
  };
  // All devices share one machine, so the call log covers both passes over the full set and can
  // prove their order.
  sim::scenario setup;
  for (const device_case& c : cases) setup.pci_device(c.device);
  stub_machine m{setup};

  disable_pci_dma();

  for (const device_case& c : cases) {
    SCOPED_TRACE(c.device.handle);
    EXPECT_EQ(m.handles().disconnects(m.handle(c.device.handle)), c.disconnected ? 1u : 0u);
    const sim::pci_device& device = m.pci().on(c.device.handle);
    EXPECT_EQ(device.command(), c.command_after);
    // A bridge whose bit is already clear must not be written at all: idle_bridge starts and ends
    // at 0x0003, so zero writes are expected.
    EXPECT_EQ(device.writes().size(), c.command_after != c.device.command ? 1u : 0u);
    for (const sim::pci_config_write& w : device.writes()) {
      // Offset 0x04 is the command register. The write must be 16 bits wide because the status
      // register follows at 0x06, and writing ones there clears status bits.
      EXPECT_EQ(w.offset, 0x04u);
      EXPECT_EQ(w.width, EfiPciIoWidthUint16);
    }
  }
  for (const sim::disconnect_call& call : m.handles().disconnect_calls()) {
    EXPECT_EQ(call.driver, nullptr);  // every driver
    // A null child makes DisconnectController release all children of the handle, not one of them.
    EXPECT_EQ(call.child, nullptr);
  }
  // Bridges are stopped only after every driver is off.
  EXPECT_LT(last_call(m, service::disconnect_controller), first_call(m, service::pci_io_write));
  EXPECT_TRUE(m.console_text().empty());
  expect_clean(m);
}

TEST(disable_pci_dma, without_pci_io_handles_does_nothing_else) {
  stub_machine m;

  disable_pci_dma();

  // The whole log is compared, so even a pool allocation or a second locate call after the empty
  // probe would fail the test.
  EXPECT_EQ(m.call_log(), std::vector<service>{service::locate_handle});
  EXPECT_TRUE(m.console_text().empty());
  expect_clean(m);
}

// Off bus 0 and a bridge, so both passes act on it. With no failure it would end up disconnected
// and at 0x0003; each failure case shows which of the two results is lost.
const sim::pci_device_setup bus_1_bridge{.handle = "bridge", .bus = 1, .class_code = pci_bridge};

struct failure_case {
  const char* name;
  service failing;
  // Counts calls of the failing service from 1. With one device, pci_io_read 1 and 2 are the class
  // reads of the first and second pass, and 3 is the command read.
  uint32_t nth;
  EFI_STATUS status;
  std::u16string messages;
  // A disconnect that fails is not counted, so disconnect_fails expects false here.
  bool disconnected;
  // A failure in the first pass alone still gives 0x0003, since the second pass looks at the
  // handle afresh.
  uint16_t command_after;
};

class disable_pci_dma_failure : public ::testing::TestWithParam<failure_case> {};

TEST_P(disable_pci_dma_failure, passes_and_frees_the_handle_buffer) {
  const failure_case& c = GetParam();
  stub_machine m{sim::scenario().pci_device(bus_1_bridge).fail(c.failing, c.nth, c.status)};

  disable_pci_dma();

  EXPECT_EQ(m.console_text(), c.messages);
  EXPECT_EQ(m.handles().disconnects(m.handle("bridge")), c.disconnected ? 1u : 0u);
  EXPECT_EQ(m.pci().on("bridge").command(), c.command_after);
  expect_clean(m);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, disable_pci_dma_failure,
    ::testing::Values(
        failure_case{"size_probe_fails", service::locate_handle, 1, EFI_DEVICE_ERROR,
                     error_text("Failed to locate PCI I/O handles'"), false, 0x0007},
        failure_case{"handle_buffer_not_allocated", service::allocate_pool, 1,
                     EFI_OUT_OF_RESOURCES,
                     error_text("Failed to allocate memory for 'pci_handle'"), false, 0x0007},
        failure_case{"handles_not_located", service::locate_handle, 2, EFI_DEVICE_ERROR,
                     error_text("Failed to locate PCI I/O handles'"), false, 0x0007},
        failure_case{"command_write_fails", service::pci_io_write, 1, EFI_DEVICE_ERROR,
                     error_text("Failed to disable PCI busmastering"), true, 0x0007},
        // Silent skips: the pass goes on with the next handle.
        failure_case{"no_protocol_in_the_first_pass", service::handle_protocol, 1,
                     EFI_UNSUPPORTED, u"", false, 0x0003},
        failure_case{"no_protocol_in_the_second_pass", service::handle_protocol, 2,
                     EFI_UNSUPPORTED, u"", true, 0x0007},
        failure_case{"location_unknown", service::pci_io_get_location, 1, EFI_DEVICE_ERROR, u"",
                     false, 0x0003},
        failure_case{"class_unreadable_in_the_first_pass", service::pci_io_read, 1,
                     EFI_DEVICE_ERROR, u"", false, 0x0003},
        failure_case{"class_unreadable_in_the_second_pass", service::pci_io_read, 2,
                     EFI_DEVICE_ERROR, u"", true, 0x0007},
        failure_case{"command_unreadable", service::pci_io_read, 3, EFI_DEVICE_ERROR, u"", true,
                     0x0007},
        failure_case{"disconnect_fails", service::disconnect_controller, 1, EFI_DEVICE_ERROR,
                     u"", false, 0x0003}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(disable_pci_dma, failed_bridge_write_goes_on_with_the_next_bridge) {
  // The injected error hits only the first write, so one message is printed, the first bridge
  // keeps 0x0007 and the second still drops to 0x0003.
  stub_machine m{sim::scenario()
                     .pci_device({.handle = "first", .bus = 1, .class_code = pci_bridge})
                     .pci_device({.handle = "second", .bus = 2, .class_code = pci_bridge})
                     .fail(service::pci_io_write, 1, EFI_DEVICE_ERROR)};

  disable_pci_dma();

  EXPECT_EQ(m.console_text(), error_text("Failed to disable PCI busmastering"));
  EXPECT_EQ(m.pci().on("first").command(), 0x0007);
  EXPECT_EQ(m.pci().on("second").command(), 0x0003);
  expect_clean(m);
}

}  // namespace
