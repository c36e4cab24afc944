// Files that a loader offers through EFI_LOAD_FILE2_PROTOCOL on a handle with
// a device path, as edk2 offers its -initrd on the initrd media device path.
//
// LoadFile answers as edk2 does: BootPolicy must be FALSE (else
// EFI_UNSUPPORTED), the file path must be the end node that LocateDevicePath
// leaves behind the handle's own path (else EFI_NOT_FOUND), and a missing or
// smaller buffer gets the file's size with EFI_BUFFER_TOO_SMALL. A hook may
// change the contents between calls.
#ifndef QUARN_SIM_LOAD_FILE2_H
#define QUARN_SIM_LOAD_FILE2_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "efi_file.h"
#include "efi_types.h"
#include "tests/sim_firmware/misuse.h"

namespace sim {

struct load_file2_setup {
  std::vector<uint8_t> device_path;  // end node included
  std::vector<uint8_t> contents;
};

// One LoadFile call as the loader received it.
struct load_file_call {
  bool buffer_given;
  uint64_t buffer_size;  // *BufferSize on entry
  EFI_STATUS result;
};

class load_file2_device {
 public:
  load_file2_device(std::string handle, const load_file2_setup& setup, misuse_log& misuse);
  load_file2_device(const load_file2_device&) = delete;
  load_file2_device& operator=(const load_file2_device&) = delete;

  EFI_LOAD_FILE2_PROTOCOL* interface() { return &interface_; }
  const std::string& handle() const { return handle_; }

  // The protocol member, after the machine has counted the call.
  EFI_STATUS load_file(EFI_DEVICE_PATH_PROTOCOL* file_path, BOOLEAN boot_policy, UINTN* buffer_size,
                       void* buffer);

  // Inspection, and changes by hooks during a run.
  std::vector<uint8_t>& contents() { return contents_; }
  const std::vector<load_file_call>& calls() const { return calls_; }

 private:
  EFI_STATUS answer(EFI_DEVICE_PATH_PROTOCOL* file_path, BOOLEAN boot_policy, UINTN* buffer_size,
                    void* buffer);

  std::string handle_;
  std::vector<uint8_t> contents_;
  misuse_log& misuse_;
  std::vector<load_file_call> calls_;
  EFI_LOAD_FILE2_PROTOCOL interface_{};
};

// The devices of a machine, found by their interface.
class load_file2_devices {
 public:
  explicit load_file2_devices(misuse_log& misuse) : misuse_(misuse) {}

  load_file2_device& add(const std::string& handle, const load_file2_setup& setup);
  load_file2_device* find(EFI_LOAD_FILE2_PROTOCOL* self);
  load_file2_device& on(const std::string& handle);  // throws when there is none

 private:
  misuse_log& misuse_;
  std::vector<std::unique_ptr<load_file2_device>> devices_;
};

}  // namespace sim

#endif
