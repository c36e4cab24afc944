// Each named file is handled in full before the scan goes on: volume, root
// directory, file, information, room, read, close. The buffer grows by
// reallocation whenever the next file needs more whole pages.
#include "efi/cmdline/option_files.h"

#include <string.h>

#include "efi/cmdline/option_file_scan.h"
#include "efi/cmdline/option_file_volume.h"
#include "efi/memory/pages.h"
#include "efi/text/messages.h"
#include "efi_guids.h"

namespace {

// The file-information buffer: EFI_FILE_INFO with room for a name of 255
// characters. The name of the file to open is built in FileName; GetInfo
// then overwrites it.
using file_info_buffer = EFI_FILE_INFO_WITH_NAME<file_name_units>;
static_assert(sizeof(file_info_buffer) == 0x250);

struct file_limits {
  uint32_t soft;
  uint32_t hard;
};

// Everything loaded so far. buffer_bytes is the size the pages were
// allocated for; total may have grown past it within the same pages.
struct loaded_files {
  uint32_t address;
  uint32_t buffer_bytes;
  uint32_t total;
};

void to_backslashes(CHAR16* name) {
  for (; *name != 0; ++name) {
    if (*name == u'/') *name = u'\\';
  }
}

EFI_STATUS allocate_below_limits(uint32_t size, const file_limits& limits, uint32_t* address) {
  if (limits.soft < limits.hard) {
    const EFI_STATUS status = alloc_pages_below(size, address, limits.soft);
    if (status != EFI_OUT_OF_RESOURCES) return status;
  }
  return alloc_pages_below(size, address, limits.hard);
}

EFI_STATUS report_no_room(EFI_STATUS status) {
  log_message(LOG_ERROR "ERROR: Failed to allocate memory for files\n");
  return status;
}

// Makes room for file_size more bytes: when the new total needs more pages
// than the buffer has, a larger buffer with the bytes loaded so far replaces
// it. A total beyond 32 bits cannot be held.
EFI_STATUS make_room(loaded_files* files, uint64_t file_size, const file_limits& limits) {
  if (file_size > 0xFFFFFFFFu - files->total) return report_no_room(EFI_OUT_OF_RESOURCES);
  const uint32_t new_total = files->total + static_cast<uint32_t>(file_size);
  if (pages_for(new_total) <= pages_for(files->total)) return EFI_SUCCESS;

  uint32_t address = 0;
  const EFI_STATUS status = allocate_below_limits(new_total, limits, &address);
  if (status != EFI_SUCCESS) return report_no_room(status);
  if (files->total != 0) {
    memcpy(memory_at(address), memory_at(files->address), files->total);
    free_pages_sized(files->buffer_bytes, files->address);
  }
  files->address = address;
  files->buffer_bytes = new_total;
  return EFI_SUCCESS;
}

// Reads size bytes of the file into memory. A file that ends early, or a
// Read that reports more than it was asked for, is a failure: the buffer was
// sized by the file's information.
EFI_STATUS read_file(EFI_FILE_PROTOCOL* file, uint8_t* memory, uint32_t size) {
  uint32_t loaded = 0;
  while (loaded < size) {
    UINTN chunk = size - loaded;
    EFI_STATUS status = file->Read(file, &chunk, memory + loaded);
    if (status == EFI_SUCCESS && chunk == 0) status = EFI_END_OF_FILE;
    if (status == EFI_SUCCESS && chunk > size - loaded) status = EFI_DEVICE_ERROR;
    if (status != EFI_SUCCESS) {
      log_message(LOG_ERROR "ERROR: Failed to read file\n");
      return status;
    }
    loaded += static_cast<uint32_t>(chunk);
  }
  return EFI_SUCCESS;
}

// Appends the open file behind the files loaded so far.
EFI_STATUS append_open_file(EFI_FILE_PROTOCOL* file, file_info_buffer* info, loaded_files* files,
                            const file_limits& limits) {
  UINTN info_size = sizeof(file_info_buffer);
  EFI_STATUS status = file->GetInfo(file, &EFI_FILE_INFO_ID, &info_size, info);
  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "ERROR: Failed to get file info\n");
    return status;
  }
  const uint64_t file_size = info->FileSize;
  status = make_room(files, file_size, limits);
  if (status != EFI_SUCCESS) return status;
  const uint32_t size = static_cast<uint32_t>(file_size);
  status = read_file(file, memory_at(files->address) + files->total, size);
  if (status != EFI_SUCCESS) return status;
  files->total += size;
  return EFI_SUCCESS;
}

// Opens the file named in info->FileName and appends it.
EFI_STATUS append_named_file(EFI_LOADED_IMAGE_PROTOCOL* image, file_info_buffer* info,
                             loaded_files* files, const file_limits& limits) {
  EFI_FILE_PROTOCOL* root = nullptr;
  EFI_STATUS status = open_file_volume(image, info->FileName, &root);
  if (status != EFI_SUCCESS) return status;
  to_backslashes(info->FileName);

  EFI_FILE_PROTOCOL* file = nullptr;
  status = root->Open(root, &file, info->FileName, EFI_FILE_MODE_READ, 0);
  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "ERROR: Failed to open file: %ls\n", info->FileName);
    root->Close(root);
    return status;
  }
  status = append_open_file(file, info, files, limits);
  file->Close(file);
  root->Close(root);
  return status;
}

}  // namespace

void load_options_hook(void** /*options*/, uint32_t* /*size*/) {}

EFI_STATUS load_option_files(EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* option,
                             uint32_t option_bytes, uint32_t soft_limit, uint32_t hard_limit,
                             uint32_t* address, uint32_t* size) {
  if (address == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;

  void* options = image->LoadOptions;
  uint32_t options_size = image->LoadOptionsSize;
  load_options_hook(&options, &options_size);
  if (options == nullptr) options_size = 0;
  option_scan scan = {static_cast<const uint8_t*>(options), options_size / 2};

  const file_limits limits = {soft_limit, hard_limit};
  loaded_files files = {0, 0, 0};
  file_info_buffer info;
  while (next_option_file_name(&scan, option, option_bytes, info.FileName)) {
    const EFI_STATUS status = append_named_file(image, &info, &files, limits);
    if (status != EFI_SUCCESS) {
      free_pages_sized(files.buffer_bytes, files.address);
      return status;
    }
  }

  *address = files.address;
  *size = files.total;
  return files.total != 0 ? EFI_SUCCESS : EFI_NOT_READY;
}
