/*
 * Serves read-only volumes whose files live in memory. The EFI entry points pass through the
 * current machine, which may inject a status, and then find the volume or handle by the address of
 * its interface. OpenVolume gives a root handle, Open on that root gives file handles, and Read
 * advances a position kept in the handle. Handles refer to a file by its index on the volume, so
 * contents are looked up afresh at each call. Wrong use of a handle goes to the misuse log as well
 * as failing.
 */
#include "tests/sim_firmware/file_system.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "efi_guids.h"
#include "tests/sim_firmware/machine.h"

namespace sim {

namespace {

constexpr uint64_t file_protocol_revision = 0x00010000;
constexpr uint64_t simple_file_system_revision = 0x00010000;
// The fixed part of EFI_FILE_INFO ends where the name starts; the name's length varies.
constexpr size_t file_info_name_offset = offsetof(EFI_FILE_INFO, FileName);

EFI_STATUS EFIAPI efi_open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, EFI_FILE_PROTOCOL** root) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::open_volume)) return *injected;
  return m.files().open_volume(self, root);
}

EFI_STATUS EFIAPI efi_open(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** file, const CHAR16* name,
                           uint64_t mode, uint64_t attributes) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::file_open)) return *injected;
  return m.files().open(self, file, name, mode, attributes);
}

EFI_STATUS EFIAPI efi_close(EFI_FILE_PROTOCOL* self) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::file_close)) return *injected;
  return m.files().close(self);
}

EFI_STATUS EFIAPI efi_read(EFI_FILE_PROTOCOL* self, UINTN* size, void* buffer) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::file_read)) return *injected;
  return m.files().read(self, size, buffer);
}

EFI_STATUS EFIAPI efi_get_info(EFI_FILE_PROTOCOL* self, const EFI_GUID* type, UINTN* size,
                               void* buffer) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::file_get_info)) return *injected;
  return m.files().get_info(self, type, size, buffer);
}

// The last component of a path from the root.
std::u16string leaf_name(const std::u16string& path) {
  // "\EFI\BOOT\A.EFI" gives "A.EFI"; a text without a backslash is returned whole.
  const size_t slash = path.rfind(u'\\');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

file_systems::file_systems(misuse_log& misuse) : misuse_(misuse) {}

EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* file_systems::add_volume(const std::string& handle,
                                                          const volume_setup& setup) {
  // Held by pointer so that the interface address given out stays the same when volumes_ grows;
  // find_volume() depends on that address.
  auto v = std::make_unique<volume>();
  v->handle = handle;
  v->files = setup.files;
  for (const sim_file& f : v->files) {
    // open() adds a leading backslash to names that lack one, so a file stored without it could
    // never be found.
    if (f.path.empty() || f.path[0] != u'\\') {
      throw std::invalid_argument("a simulated file's path starts with '\\'");
    }
  }
  v->interface.Revision = simple_file_system_revision;
  v->interface.OpenVolume = efi_open_volume;
  volumes_.push_back(std::move(v));
  return &volumes_.back()->interface;
}

file_systems::volume* file_systems::find_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self) {
  for (const auto& v : volumes_) {
    if (&v->interface == self) return v.get();
  }
  return nullptr;
}

// Closed handles remain in handles_, which is how use after close is told apart from a pointer
// that was never a handle. It also keeps their addresses from being given to new handles. Both
// cases are logged under the member's name.
file_systems::open_handle* file_systems::find_handle(EFI_FILE_PROTOCOL* self, const char* member) {
  for (const auto& h : handles_) {
    if (&h->interface != self) continue;
    if (h->open) return h.get();
    misuse_.add(std::string("EFI_FILE_PROTOCOL.") + member + " on a closed handle");
    return nullptr;
  }
  misuse_.add(std::string("EFI_FILE_PROTOCOL.") + member + " on an unknown handle");
  return nullptr;
}

// For a root handle the file index is just a placeholder, so callers must test is_root before
// using it.
EFI_FILE_PROTOCOL* file_systems::new_handle(volume* on, bool is_root, size_t file) {
  auto h = std::make_unique<open_handle>();
  h->on = on;
  h->is_root = is_root;
  h->file = file;
  h->interface.Revision = file_protocol_revision;
  h->interface.Open = efi_open;
  h->interface.Close = efi_close;
  h->interface.Read = efi_read;
  h->interface.GetInfo = efi_get_info;
  handles_.push_back(std::move(h));
  return &handles_.back()->interface;
}

EFI_STATUS file_systems::open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self,
                                     EFI_FILE_PROTOCOL** root) {
  volume* v = find_volume(self);
  if (v == nullptr) {
    misuse_.add("OpenVolume on an unknown simple file system");
    return EFI_INVALID_PARAMETER;
  }
  if (root == nullptr) return EFI_INVALID_PARAMETER;
  *root = new_handle(v, true, 0);
  return EFI_SUCCESS;
}

EFI_STATUS file_systems::open(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** file, const CHAR16* name,
                              uint64_t mode, uint64_t attributes) {
  open_handle* h = find_handle(self, "Open");
  if (h == nullptr || file == nullptr || name == nullptr) return EFI_INVALID_PARAMETER;
  if (!h->is_root) {
    misuse_.add("EFI_FILE_PROTOCOL.Open relative to a file");
    return EFI_INVALID_PARAMETER;
  }
  std::u16string path = name;
  // Opening is possible from the root alone, so a relative name becomes absolute by prefixing a
  // backslash: "A.EFI" is looked up as "\A.EFI".
  if (path.empty() || path[0] != u'\\') path = u'\\' + path;

  EFI_STATUS result = EFI_NOT_FOUND;
  size_t index = 0;
  // Three mode combinations are valid: read, read with write, and read with write and create.
  // Others are refused before the file is looked for.
  if (mode != EFI_FILE_MODE_READ && mode != (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE) &&
      mode != (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE)) {
    result = EFI_INVALID_PARAMETER;
  } else if (mode != EFI_FILE_MODE_READ) {
    // A valid mode that includes writing is refused whether or not the file exists.
    result = EFI_WRITE_PROTECTED;
  } else {
    for (; index < h->on->files.size(); ++index) {
      // The match is exact, including case.
      if (h->on->files[index].path == path) {
        result = EFI_SUCCESS;
        break;
      }
    }
  }
  // Failed attempts are logged too, with the name as the caller gave it rather than the completed
  // path. Calls refused above this point leave no entry.
  opens_.push_back({h->on->handle, name, mode, attributes, result});
  if (result == EFI_SUCCESS) *file = new_handle(h->on, false, index);
  return result;
}

EFI_STATUS file_systems::close(EFI_FILE_PROTOCOL* self) {
  open_handle* h = find_handle(self, "Close");
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  h->open = false;
  return EFI_SUCCESS;
}

EFI_STATUS file_systems::read(EFI_FILE_PROTOCOL* self, UINTN* size, void* buffer) {
  open_handle* h = find_handle(self, "Read");
  // A null buffer is accepted when zero bytes are asked for.
  if (h == nullptr || size == nullptr || (buffer == nullptr && *size != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (h->is_root) {
    misuse_.add("EFI_FILE_PROTOCOL.Read of a directory");
    return EFI_UNSUPPORTED;
  }
  const sim_file& f = h->on->files[h->file];
  // The contents can be replaced through file() while a handle is open, so the position may lie
  // past the end; that counts as nothing remaining, where a plain subtraction would wrap around.
  const uint64_t remaining = h->position < f.contents.size() ? f.contents.size() - h->position : 0;
  uint64_t count = std::min<uint64_t>(*size, remaining);
  // A read limit forces short reads: asking for 100 bytes with 60 remaining and a limit of 16
  // gives 16, and the caller must read again. At the end of the file the call succeeds with a size
  // of 0.
  if (f.read_limit != 0) count = std::min(count, f.read_limit);
  // The buffer may be null when the count is 0, so memcpy is skipped.
  if (count != 0) memcpy(buffer, f.contents.data() + h->position, count);
  h->position += count;
  *size = count;
  return EFI_SUCCESS;
}

EFI_STATUS file_systems::get_info(EFI_FILE_PROTOCOL* self, const EFI_GUID* type, UINTN* size,
                                  void* buffer) {
  open_handle* h = find_handle(self, "GetInfo");
  if (h == nullptr || type == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  if (!guid_equal(*type, EFI_FILE_INFO_ID)) return EFI_UNSUPPORTED;

  const sim_file* f = h->is_root ? nullptr : &h->on->files[h->file];
  const std::u16string name = f != nullptr ? leaf_name(f->path) : std::u16string();
  // The size includes the terminating NUL: "A.EFI" needs 6 units, 12 bytes past the offset. The
  // root has an empty name and needs 2.
  const size_t needed = file_info_name_offset + (name.size() + 1) * sizeof(CHAR16);
  // Tested before the buffer, so a caller can pass size 0 and a null buffer to learn the size
  // needed.
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;

  std::vector<uint8_t> info(needed, 0);
  EFI_FILE_INFO fields{};
  fields.Size = needed;
  if (f != nullptr) {
    // A scenario can report a size that differs from the contents; read() still goes by the
    // contents.
    fields.FileSize = f->reported_size.value_or(f->contents.size());
    // Rounds up to whole blocks of 512: 513 bytes give 1024, and an empty file gives 0.
    fields.PhysicalSize = (f->contents.size() + 511) / 512 * 512;
    fields.Attribute = EFI_FILE_READ_ONLY | EFI_FILE_ARCHIVE;
  } else {
    fields.Attribute = EFI_FILE_READ_ONLY | EFI_FILE_DIRECTORY;
  }
  // Copies just the fixed part, since the structure's own size may reach past the start of the
  // name.
  memcpy(info.data(), &fields, file_info_name_offset);
  memcpy(info.data() + file_info_name_offset, name.c_str(), (name.size() + 1) * sizeof(CHAR16));
  memcpy(buffer, info.data(), needed);
  *size = needed;
  return EFI_SUCCESS;
}

// The reference is to the volume's own entry, so a change made through it shows in later calls on
// handles already open. The path must match in full, with its leading backslash; a missing file
// throws rather than returning a status.
sim_file& file_systems::file(const std::string& volume_handle, const std::u16string& path) {
  for (const auto& v : volumes_) {
    if (v->handle != volume_handle) continue;
    for (sim_file& f : v->files) {
      if (f.path == path) return f;
    }
  }
  throw std::invalid_argument("no such simulated file on volume " + volume_handle);
}

// Counts the open flags, since closed handles stay in the list; root handles count as well.
size_t file_systems::open_handles() const {
  return static_cast<size_t>(
      std::count_if(handles_.begin(), handles_.end(), [](const auto& h) { return h->open; }));
}

}  // namespace sim
