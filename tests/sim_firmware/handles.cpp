/*
 * Keeps the handle database and answers the boot services' lookups from it by linear search. An
 * EFI_HANDLE is the address of a heap-allocated handle_record, so it stays valid while the table
 * grows, and record() turns it back into a record by comparing addresses. Set-up creates a handle
 * with add and then gives it interfaces through install or set_device_path. Records are scanned in
 * the order they were added, so where several handles fit equally well the earliest wins.
 */
#include "tests/sim_firmware/handles.h"

#include <stdexcept>

#include "efi_guids.h"
#include "efi_tables.h"
#include "tests/sim_firmware/device_path.h"

namespace sim {

handle_table::handle_table(misuse_log& misuse) : misuse_(misuse) {}

// Null stands for a missing protocol, so an entry whose interface is null looks the same to the
// callers as no entry.
void* handle_table::handle_record::lookup(const EFI_GUID& guid) const {
  for (const protocol_entry& p : protocols) {
    if (guid_equal(p.guid, guid)) return p.interface;
  }
  return nullptr;
}

handle_table::handle_record* handle_table::record(EFI_HANDLE handle) const {
  for (const auto& h : handles_) {
    if (h.get() == handle) return h.get();
  }
  return nullptr;
}

EFI_HANDLE handle_table::add(const std::string& name) {
  // Reusing the existing record keeps names unique, which lets find() stop at the first match.
  if (EFI_HANDLE existing = find(name)) return existing;
  handles_.push_back(std::make_unique<handle_record>());
  handles_.back()->name = name;
  return handles_.back().get();
}

// handle must be one that add returned, since its record is used straight away.
void handle_table::install(EFI_HANDLE handle, const EFI_GUID& protocol, void* interface) {
  handle_record* h = record(handle);
  if (h->lookup(protocol) != nullptr) {
    throw std::invalid_argument("protocol installed twice on handle " + h->name);
  }
  h->protocols.push_back({protocol, interface});
}

void handle_table::set_device_path(EFI_HANDLE handle, std::vector<uint8_t> path) {
  handle_record* h = record(handle);
  h->device_path = std::move(path);
  // The interface is a pointer into the record's own bytes, so the path is moved in first, and the
  // vector must not be resized or replaced while the protocol is in use.
  install(handle, EFI_DEVICE_PATH_PROTOCOL_GUID, h->device_path.data());
}

EFI_STATUS handle_table::handle_protocol(EFI_HANDLE handle, const EFI_GUID* protocol,
                                         void** interface) {
  handle_record* h = record(handle);
  if (h == nullptr || protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = h->lookup(*protocol);
  // With EFI_UNSUPPORTED the caller's pointer has already been overwritten with null.
  return *interface != nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS handle_table::locate_handle(uint32_t search_type, const EFI_GUID* protocol, void*,
                                       UINTN* buffer_size, EFI_HANDLE* buffer) {
  if (buffer_size == nullptr) return EFI_INVALID_PARAMETER;
  if (search_type == ByRegisterNotify) {
    misuse_.add("LocateHandle by register notify is not simulated");
    return EFI_UNSUPPORTED;
  }
  if (search_type != AllHandles && (search_type != ByProtocol || protocol == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> found;
  for (const auto& h : handles_) {
    // The search type is tested first because protocol may be null for AllHandles and must not be
    // dereferenced then.
    if (search_type == AllHandles || h->lookup(*protocol) != nullptr) found.push_back(h.get());
  }
  if (found.empty()) return EFI_NOT_FOUND;
  const UINTN needed = found.size() * sizeof(EFI_HANDLE);
  // The size is checked before the buffer, so a null buffer with size 0 is a valid way to ask for
  // the size. With three handles of 8 bytes, a size of 16 gets EFI_BUFFER_TOO_SMALL and 24 written
  // back; a null buffer is an error only when the size given would have been enough.
  if (*buffer_size < needed) {
    *buffer_size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  for (size_t i = 0; i < found.size(); ++i) buffer[i] = found[i];
  *buffer_size = needed;
  return EFI_SUCCESS;
}

EFI_STATUS handle_table::locate_device_path(const EFI_GUID* protocol,
                                            EFI_DEVICE_PATH_PROTOCOL** path, EFI_HANDLE* device) {
  if (protocol == nullptr || path == nullptr || *path == nullptr || device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  handle_record* best = nullptr;
  size_t best_size = 0;
  for (const auto& h : handles_) {
    if (h->device_path.empty() || h->lookup(*protocol) == nullptr) continue;
    const size_t size = device_path_match(h->device_path.data(), *path);
    // The longest match wins. A size of 0 is no match, and on a tie the earlier handle stays. If
    // two handles give 12 and 30, the second is chosen and *path moves forward 30 bytes, to the
    // part its device path did not cover.
    if (size > best_size) {
      best = h.get();
      best_size = size;
    }
  }
  if (best == nullptr) return EFI_NOT_FOUND;
  *path =
      reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<uint8_t*>(*path) + best_size);
  *device = best;
  return EFI_SUCCESS;
}

EFI_STATUS handle_table::locate_protocol(const EFI_GUID* protocol, void*, void** interface) {
  if (protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  // The first handle carrying the protocol decides; the registration argument is ignored.
  for (const auto& h : handles_) {
    if (void* found = h->lookup(*protocol)) {
      *interface = found;
      return EFI_SUCCESS;
    }
  }
  *interface = nullptr;
  return EFI_NOT_FOUND;
}

EFI_STATUS handle_table::disconnect_controller(EFI_HANDLE controller, EFI_HANDLE driver,
                                               EFI_HANDLE child) {
  handle_record* h = record(controller);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  // The call is only counted and recorded: the protocols stay installed, and driver and child are
  // not checked.
  ++h->disconnects;
  disconnect_calls_.push_back({controller, driver, child});
  return EFI_SUCCESS;
}

EFI_HANDLE handle_table::find(const std::string& name) const {
  for (const auto& h : handles_) {
    if (h->name == name) return h.get();
  }
  return nullptr;
}

std::string handle_table::name_of(EFI_HANDLE handle) const {
  handle_record* h = record(handle);
  return h != nullptr ? h->name : std::string();
}

unsigned handle_table::disconnects(EFI_HANDLE handle) const {
  handle_record* h = record(handle);
  return h != nullptr ? h->disconnects : 0;
}

}  // namespace sim
