// The graphics output protocol, EFI_GRAPHICS_OUTPUT_PROTOCOL: devices with a
// list of modes, one of them current, on named handles.
//
// QueryMode hands out a copy of a mode's information in a pool block that
// the caller owns (and must free: left_behind() shows it otherwise). SetMode
// makes a mode current, with its information in the Mode record. A handle
// may also carry the console-output device marker, which firmware puts on
// its console's graphics output.
#ifndef QUARN_SIM_GRAPHICS_OUTPUT_H
#define QUARN_SIM_GRAPHICS_OUTPUT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "efi_graphics_output.h"
#include "tests/sim_firmware/memory.h"

namespace sim {

struct graphics_mode {
  uint32_t width;
  uint32_t height;
  uint32_t pixel_format = PixelBlueGreenRedReserved8BitPerColor;  // any 32-bit value
  EFI_PIXEL_BITMASK masks{};                                      // PixelBitMask only
  uint32_t pixels_per_scan_line = 0;                              // 0: the width
  bool query_fails = false;  // QueryMode answers EFI_DEVICE_ERROR
};

struct graphics_output_setup {
  std::vector<graphics_mode> modes;  // MaxMode is their number
  uint32_t current = 0;
  EFI_PHYSICAL_ADDRESS frame_buffer_base = 0x80000000;
  bool console_out_device = false;  // the handle also carries the console-out marker
};

class graphics_output_device {
 public:
  graphics_output_device(std::string handle, const graphics_output_setup& setup,
                         memory_model& memory);
  graphics_output_device(const graphics_output_device&) = delete;
  graphics_output_device& operator=(const graphics_output_device&) = delete;

  EFI_GRAPHICS_OUTPUT_PROTOCOL* interface() { return &interface_; }
  const std::string& handle() const { return handle_; }
  bool console_out_device() const { return console_out_device_; }

  // The protocol members, after the machine has counted the call.
  EFI_STATUS query_mode(uint32_t number, UINTN* size_of_info,
                        EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info);
  EFI_STATUS set_mode(uint32_t number);

  // Inspection.
  uint32_t current_mode() const { return mode_.Mode; }
  const std::vector<uint32_t>& modes_queried() const { return queried_; }
  const std::vector<uint32_t>& modes_set() const { return set_; }

 private:
  void select(uint32_t number);

  std::string handle_;
  bool console_out_device_;
  memory_model& memory_;
  std::vector<graphics_mode> modes_;
  std::vector<uint32_t> queried_;
  std::vector<uint32_t> set_;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info_{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode_{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL interface_{};
};

// Every graphics output device of the machine.
class graphics_outputs {
 public:
  graphics_output_device& add(const std::string& handle, const graphics_output_setup& setup,
                              memory_model& memory);
  // The device of that handle (throws for an unknown one), or behind that
  // interface (null for an unknown one).
  graphics_output_device& on(const std::string& handle) const;
  graphics_output_device* behind(const EFI_GRAPHICS_OUTPUT_PROTOCOL* interface) const;

 private:
  std::vector<std::unique_ptr<graphics_output_device>> devices_;
};

// The information QueryMode reports for a mode.
EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mode_information(const graphics_mode& mode);

}  // namespace sim

#endif
