// The handle database: named handles carrying protocol interfaces, with the
// lookups of the boot services. Handles and their protocols keep the order in
// which they were added.
#ifndef QUARN_SIM_HANDLES_H
#define QUARN_SIM_HANDLES_H

#include <memory>
#include <string>
#include <vector>

#include "efi_device_path.h"
#include "efi_types.h"
#include "tests/sim_firmware/misuse.h"

namespace sim {

// One DisconnectController call as the firmware received it.
struct disconnect_call {
  EFI_HANDLE controller;
  EFI_HANDLE driver;  // null: every driver that manages the controller
  EFI_HANDLE child;   // null: every child
};

class handle_table {
 public:
  explicit handle_table(misuse_log& misuse);

  // Set-up. add returns the handle of that name, creating it when needed.
  EFI_HANDLE add(const std::string& name);
  void install(EFI_HANDLE handle, const EFI_GUID& protocol, void* interface);
  // Installs the path (end node included) as the handle's device path protocol.
  void set_device_path(EFI_HANDLE handle, std::vector<uint8_t> path);

  // Boot services.
  EFI_STATUS handle_protocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface);
  EFI_STATUS locate_handle(uint32_t search_type, const EFI_GUID* protocol, void* search_key,
                           UINTN* buffer_size, EFI_HANDLE* buffer);
  EFI_STATUS locate_device_path(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path,
                                EFI_HANDLE* device);
  EFI_STATUS locate_protocol(const EFI_GUID* protocol, void* registration, void** interface);
  EFI_STATUS disconnect_controller(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child);

  // Inspection.
  EFI_HANDLE find(const std::string& name) const;  // null when there is none
  std::string name_of(EFI_HANDLE handle) const;
  unsigned disconnects(EFI_HANDLE handle) const;
  const std::vector<disconnect_call>& disconnect_calls() const { return disconnect_calls_; }

 private:
  struct protocol_entry {
    EFI_GUID guid;
    void* interface;
  };
  struct handle_record {
    std::string name;
    std::vector<protocol_entry> protocols;
    std::vector<uint8_t> device_path;
    unsigned disconnects = 0;

    void* lookup(const EFI_GUID& guid) const;
  };

  handle_record* record(EFI_HANDLE handle) const;

  misuse_log& misuse_;
  std::vector<std::unique_ptr<handle_record>> handles_;
  std::vector<disconnect_call> disconnect_calls_;
};

}  // namespace sim

#endif
