/*
 * Serves fixed contents through EFI_LOAD_FILE2_PROTOCOL. The static entry point lets the machine
 * count the call or inject a status, finds the device by the address of its interface and hands
 * over to load_file. That wraps answer(), which does the checks and the copy, so that each call
 * reaching a device is recorded with its result.
 */
#include "tests/sim_firmware/load_file2.h"

#include <cstring>
#include <stdexcept>

#include "tests/sim_firmware/machine.h"

namespace sim {

namespace {

EFI_STATUS EFIAPI efi_load_file(EFI_LOAD_FILE2_PROTOCOL* self, EFI_DEVICE_PATH_PROTOCOL* file_path,
                                BOOLEAN boot_policy, UINTN* buffer_size, void* buffer) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::load_file2)) return *injected;
  load_file2_device* device = m.load_files().find(self);
  if (device == nullptr) {
    m.report_misuse("EFI_LOAD_FILE2_PROTOCOL.LoadFile on an unknown interface");
    return EFI_INVALID_PARAMETER;
  }
  return device->load_file(file_path, boot_policy, buffer_size, buffer);
}

}  // namespace

load_file2_device::load_file2_device(std::string handle, const load_file2_setup& setup,
                                     misuse_log& misuse)
    : handle_(std::move(handle)), contents_(setup.contents), misuse_(misuse) {
  interface_.LoadFile = efi_load_file;
}

EFI_STATUS load_file2_device::load_file(EFI_DEVICE_PATH_PROTOCOL* file_path, BOOLEAN boot_policy,
                                        UINTN* buffer_size, void* buffer) {
  // answer() may overwrite *buffer_size, so the size the caller offered is saved first; a null
  // pointer is recorded as 0.
  const uint64_t size_given = buffer_size != nullptr ? *buffer_size : 0;
  const EFI_STATUS result = answer(file_path, boot_policy, buffer_size, buffer);
  calls_.push_back({buffer != nullptr, size_given, result});
  return result;
}

EFI_STATUS load_file2_device::answer(EFI_DEVICE_PATH_PROTOCOL* file_path, BOOLEAN boot_policy,
                                     UINTN* buffer_size, void* buffer) {
  // Tested before the pointers, so a true boot policy gets EFI_UNSUPPORTED even when the other
  // arguments are null.
  if (boot_policy != EFI_FALSE) return EFI_UNSUPPORTED;
  if (buffer_size == nullptr || file_path == nullptr) return EFI_INVALID_PARAMETER;
  if (file_path->Type != END_DEVICE_PATH_TYPE ||
      file_path->SubType != END_ENTIRE_DEVICE_PATH_SUBTYPE) {
    misuse_.add("EFI_LOAD_FILE2_PROTOCOL.LoadFile with a path other than the end node");
    return EFI_NOT_FOUND;
  }
  // A null buffer asks for the size, whatever *buffer_size says. For contents of 5000 bytes, a
  // buffer of 4096 gets EFI_BUFFER_TOO_SMALL and 5000 written back; one of 5000 or more is filled.
  if (buffer == nullptr || *buffer_size < contents_.size()) {
    *buffer_size = contents_.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
  if (!contents_.empty()) memcpy(buffer, contents_.data(), contents_.size());
  *buffer_size = contents_.size();
  return EFI_SUCCESS;
}

load_file2_device& load_file2_devices::add(const std::string& handle,
                                           const load_file2_setup& setup) {
  devices_.push_back(std::make_unique<load_file2_device>(handle, setup, misuse_));
  return *devices_.back();
}

load_file2_device* load_file2_devices::find(EFI_LOAD_FILE2_PROTOCOL* self) {
  for (const auto& d : devices_) {
    if (d->interface() == self) return d.get();
  }
  return nullptr;
}

// An unknown name throws, whereas find() returns null so that the entry point can report the
// misuse and answer with a status.
load_file2_device& load_file2_devices::on(const std::string& handle) {
  for (const auto& d : devices_) {
    if (d->handle() == handle) return *d;
  }
  throw std::invalid_argument("no load-file-2 device on handle " + handle);
}

}  // namespace sim
