/*
 * Answers the calls made through a graphics output protocol interface. The two static entry points
 * get the current machine, let it count the call or inject a status, map the interface pointer
 * back to its device and pass the call on. A device holds its interface, Mode record and current
 * mode information as members that point at one another, so select() changes what the caller reads
 * through Mode without changing a pointer. graphics_outputs keeps the devices on the heap, so
 * those addresses stay fixed as more are added.
 */
#include "tests/sim_firmware/graphics_output.h"

#include <stdexcept>

#include "tests/sim_firmware/machine.h"

namespace sim {

namespace {

EFI_STATUS EFIAPI efi_query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, uint32_t number,
                                 UINTN* size_of_info, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
  machine& m = machine::current();
  // An injected status ends the call before the device sees it, so modes_queried() does not list
  // that call.
  if (auto injected = m.enter(service::gop_query_mode)) return *injected;
  graphics_output_device* device = m.graphics().behind(self);
  if (device == nullptr) {
    m.report_misuse("QueryMode with an unknown This");
    return EFI_INVALID_PARAMETER;
  }
  return device->query_mode(number, size_of_info, info);
}

EFI_STATUS EFIAPI efi_set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, uint32_t number) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::gop_set_mode)) return *injected;
  graphics_output_device* device = m.graphics().behind(self);
  if (device == nullptr) {
    m.report_misuse("SetMode with an unknown This");
    return EFI_INVALID_PARAMETER;
  }
  return device->set_mode(number);
}

// Bytes per scan line times lines, as the firmware sizes the framebuffer.
UINTN frame_buffer_bytes(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) {
  // Formats past PixelBitMask, such as PixelBltOnly, count as 0 bytes per pixel and so give a size
  // of 0. The factor is 64 bits wide and comes first, which keeps the product from being cut to 32
  // bits: 1024 pixels per scan line and 768 lines give 4 * 1024 * 768 = 3145728.
  const uint64_t bytes_per_pixel = info.PixelFormat <= PixelBitMask ? 4 : 0;
  return static_cast<UINTN>(bytes_per_pixel * info.PixelsPerScanLine * info.VerticalResolution);
}

}  // namespace

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mode_information(const graphics_mode& mode) {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
  info.HorizontalResolution = mode.width;
  info.VerticalResolution = mode.height;
  info.PixelFormat = static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(mode.pixel_format);
  info.PixelInformation = mode.masks;
  // A mode 800 wide with the scan line left at 0 reports 800 here; one that sets 832 reports 832.
  info.PixelsPerScanLine = mode.pixels_per_scan_line != 0 ? mode.pixels_per_scan_line : mode.width;
  return info;
}

graphics_output_device::graphics_output_device(std::string handle,
                                               const graphics_output_setup& setup,
                                               memory_model& memory)
    : handle_(std::move(handle)),
      console_out_device_(setup.console_out_device),
      memory_(memory),
      modes_(setup.modes) {
  // An empty mode list is accepted whatever current says: MaxMode is then 0, select() is skipped,
  // and info_ stays zeroed.
  if (!modes_.empty() && setup.current >= modes_.size()) {
    throw std::invalid_argument("graphics output " + handle_ + ": current mode out of range");
  }
  mode_.MaxMode = static_cast<uint32_t>(modes_.size());
  // Mode->Info, like interface_.Mode below, points into this object, so the object must stay at
  // one address; a copy would still refer to the original.
  mode_.Info = &info_;
  mode_.SizeOfInfo = sizeof info_;
  mode_.FrameBufferBase = setup.frame_buffer_base;
  if (!modes_.empty()) select(setup.current);
  interface_.QueryMode = efi_query_mode;
  interface_.SetMode = efi_set_mode;
  interface_.Mode = &mode_;
}

// The caller must have checked number against modes_. Both records are overwritten in place, so a
// Mode pointer read earlier shows the new mode.
void graphics_output_device::select(uint32_t number) {
  info_ = mode_information(modes_[number]);
  mode_.Mode = number;
  mode_.FrameBufferSize = frame_buffer_bytes(info_);
}

EFI_STATUS graphics_output_device::query_mode(uint32_t number, UINTN* size_of_info,
                                              EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
  // Recorded before the checks, so calls refused for a bad number or a null pointer are listed
  // too.
  queried_.push_back(number);
  if (size_of_info == nullptr || info == nullptr || number >= modes_.size()) {
    return EFI_INVALID_PARAMETER;
  }
  if (modes_[number].query_fails) return EFI_DEVICE_ERROR;
  // The caller's pointer and size are written only after the allocation succeeds; on an error
  // return both are left as they were.
  void* block = nullptr;
  if (memory_.allocate_pool(EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION),
                            &block, owner::stub) != EFI_SUCCESS) {
    return EFI_OUT_OF_RESOURCES;
  }
  *static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(block) = mode_information(modes_[number]);
  *info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(block);
  *size_of_info = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  return EFI_SUCCESS;
}

EFI_STATUS graphics_output_device::set_mode(uint32_t number) {
  set_.push_back(number);
  // A number out of range leaves the current mode alone and answers EFI_UNSUPPORTED, where
  // query_mode answers EFI_INVALID_PARAMETER. With 3 modes, 2 is the last number accepted.
  if (number >= modes_.size()) return EFI_UNSUPPORTED;
  select(number);
  return EFI_SUCCESS;
}

graphics_output_device& graphics_outputs::add(const std::string& handle,
                                              const graphics_output_setup& setup,
                                              memory_model& memory) {
  devices_.push_back(std::make_unique<graphics_output_device>(handle, setup, memory));
  return *devices_.back();
}

graphics_output_device& graphics_outputs::on(const std::string& handle) const {
  for (const auto& d : devices_) {
    if (d->handle() == handle) return *d;
  }
  throw std::invalid_argument("no graphics output on handle " + handle);
}

graphics_output_device* graphics_outputs::behind(
    const EFI_GRAPHICS_OUTPUT_PROTOCOL* interface) const {
  // Compares addresses without reading through the pointer, so a stray one from the caller gives
  // null.
  for (const auto& d : devices_) {
    if (d->interface() == interface) return d.get();
  }
  return nullptr;
}

}  // namespace sim
