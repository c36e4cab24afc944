// Simple file systems: volumes of read-only files behind
// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL and EFI_FILE_PROTOCOL.
//
// A scenario names the handle of each volume, optionally its device path
// (LocateDevicePath finds a volume only through one) and its files by their
// path from the root ("\\boot\\initrd.img"). OpenVolume opens the root
// directory; Open on the root opens a file by its path, with or without the
// leading '\'. Names are compared unit for unit (case-sensitive, unlike FAT),
// so that a test sees the exact name that was asked for. Open, Read, GetInfo
// and Close are simulated and checked as the firmware checks them; the other
// members are null. Every handle opened and not closed is left behind.
#ifndef QUARN_SIM_FILE_SYSTEM_H
#define QUARN_SIM_FILE_SYSTEM_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "efi_file.h"
#include "efi_types.h"
#include "tests/sim_firmware/misuse.h"

namespace sim {

struct sim_file {
  std::u16string path;  // from the root: "\\dir\\name"
  std::vector<uint8_t> contents;
  // FileSize as GetInfo reports it, when it is not the size of the contents.
  std::optional<uint64_t> reported_size = std::nullopt;
  // The most bytes one Read hands out; 0 for no limit.
  uint64_t read_limit = 0;
};

struct volume_setup {
  std::vector<uint8_t> device_path;  // end node included; empty for none
  std::vector<sim_file> files;
};

// One Open call as a volume received it.
struct file_open_call {
  std::string volume;  // the handle's name
  std::u16string name;
  uint64_t mode;
  uint64_t attributes;
  EFI_STATUS result;
};

class file_systems {
 public:
  explicit file_systems(misuse_log& misuse);
  file_systems(const file_systems&) = delete;
  file_systems& operator=(const file_systems&) = delete;

  // Set-up: the protocol interface of a new volume on the named handle.
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* add_volume(const std::string& handle, const volume_setup& setup);

  // The protocol members, after the machine has counted the call.
  EFI_STATUS open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, EFI_FILE_PROTOCOL** root);
  EFI_STATUS open(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** file, const CHAR16* name,
                  uint64_t mode, uint64_t attributes);
  EFI_STATUS close(EFI_FILE_PROTOCOL* self);
  EFI_STATUS read(EFI_FILE_PROTOCOL* self, UINTN* size, void* buffer);
  EFI_STATUS get_info(EFI_FILE_PROTOCOL* self, const EFI_GUID* type, UINTN* size, void* buffer);

  // Inspection, and changes by hooks during a run. file() throws when the
  // volume has no such file.
  sim_file& file(const std::string& volume, const std::u16string& path);
  const std::vector<file_open_call>& opens() const { return opens_; }
  size_t open_handles() const;  // roots and files opened and not closed

 private:
  struct volume {
    std::string handle;
    std::vector<sim_file> files;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL interface {};
  };
  struct open_handle {
    EFI_FILE_PROTOCOL interface {};
    volume* on = nullptr;
    size_t file = 0;  // index into on->files
    bool is_root = true;
    uint64_t position = 0;
    bool open = true;
  };

  volume* find_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self);
  open_handle* find_handle(EFI_FILE_PROTOCOL* self, const char* member);
  EFI_FILE_PROTOCOL* new_handle(volume* on, bool is_root, size_t file);

  misuse_log& misuse_;
  std::vector<std::unique_ptr<volume>> volumes_;
  std::vector<std::unique_ptr<open_handle>> handles_;
  std::vector<file_open_call> opens_;
};

}  // namespace sim

#endif
