// load_options_to_cmdline on arbitrary UTF-16 units and sizes: no access
// outside the load options or the command-line block (both are heap blocks
// of exactly their size), and a result that is NUL-terminated valid UTF-8
// without a line feed, at most 1023 bytes, in a block of the reported size.
//
// Input: one byte of switches, then the load options. Switch bits: 0, a TPM
// is present; 1, its HashLogExtendEvent fails; 2, the firmware reports the
// size with a null buffer; 3, AllocatePool fails for the command line.
#include <stdlib.h>
#include <string.h>

#include "efi/cmdline/cmdline.h"
#include "efi/entry/system_table.h"
#include "efi_guids.h"
#include "efi_measurement.h"
#include "efi_memory.h"

namespace {

struct fuzz_state {
  uint8_t switches;
  int failing_allocation;  // counted from 1; 0 for none
  int allocations;
  int live_blocks;
  size_t last_block_bytes;
  int measurements;
  uint64_t measured_bytes;
};
fuzz_state state;

bool has(uint8_t bit) { return (state.switches & bit) != 0; }

constexpr uint8_t tpm_present = 1;
constexpr uint8_t extend_fails = 2;
constexpr uint8_t null_options = 4;
constexpr uint8_t no_pool = 8;

EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE, UINTN size, void** buffer) {
  if (++state.allocations == state.failing_allocation) return EFI_OUT_OF_RESOURCES;
  *buffer = malloc(size);
  state.live_blocks++;
  state.last_block_bytes = size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI free_pool(void* buffer) {
  free(buffer);
  state.live_blocks--;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI hash_log_extend_event(EFI_TCG2_PROTOCOL*, uint64_t flags, EFI_PHYSICAL_ADDRESS,
                                        uint64_t length, EFI_TCG2_EVENT* event) {
  if (flags != 0 || event->Size != 52 || event->Header.PCRIndex != 9) abort();
  state.measurements++;
  state.measured_bytes = length;
  return has(extend_fails) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_TCG2_PROTOCOL tcg2;

EFI_STATUS EFIAPI locate_protocol(const EFI_GUID* guid, void*, void** interface) {
  if (has(tpm_present) && guid_equal(*guid, EFI_TCG2_PROTOCOL_GUID)) {
    *interface = &tcg2;
    return EFI_SUCCESS;
  }
  *interface = nullptr;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16*) {
  return EFI_SUCCESS;
}

EFI_BOOT_SERVICES boot;
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out;
EFI_SYSTEM_TABLE table;

// Bytes of the UTF-8 sequence a lead byte starts; 0 when it starts none.
size_t sequence_bytes(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 0;
}

// Well-formed UTF-8 of scalar values, without a line feed.
bool valid_text(const uint8_t* text, size_t length) {
  static constexpr uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
  size_t i = 0;
  while (i < length) {
    const size_t n = sequence_bytes(text[i]);
    if (n == 0 || n > length - i || text[i] == '\n') return false;
    uint32_t cp = n == 1 ? text[i] : text[i] & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      if ((text[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (text[i + k] & 0x3F);
    }
    if (cp < lowest[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  state = {data[0], 0, 0, 0, 0, 0, 0};
  boot.AllocatePool = allocate_pool;
  boot.FreePool = free_pool;
  boot.LocateProtocol = locate_protocol;
  tcg2.HashLogExtendEvent = hash_log_extend_event;
  con_out.OutputString = output_string;
  table.BootServices = &boot;
  table.ConOut = &con_out;
  system_table = &table;

  const size_t options_bytes = size - 1;
  void* options = nullptr;
  if (!has(null_options) && options_bytes != 0) {
    options = malloc(options_bytes);
    memcpy(options, data + 1, options_bytes);
  }
  EFI_LOADED_IMAGE_PROTOCOL image{};
  image.LoadOptions = options;
  image.LoadOptionsSize = static_cast<uint32_t>(options_bytes);

  // The measurement's event block comes before the command line's.
  const bool measurable = options != nullptr && has(tpm_present);
  if (has(no_pool)) state.failing_allocation = measurable ? 2 : 1;

  uint32_t line_size = 0xFFFFFFFF;
  char* line = load_options_to_cmdline(&image, &line_size);

  if (state.measurements != (measurable ? 1 : 0)) abort();
  if (measurable && state.measured_bytes != options_bytes) abort();

  if (has(no_pool)) {
    if (line != nullptr || line_size != 0xFFFFFFFF || state.live_blocks != 0) abort();
  } else {
    if (line == nullptr || line_size == 0 || line_size > 1024) abort();
    if (state.last_block_bytes != line_size || state.live_blocks != 1) abort();
    const size_t length = strnlen(line, line_size);
    // The line fills its block, or a lone high surrogate at its end was
    // left out (3 bytes).
    if (length != line_size - 1 && length + 4 != line_size) abort();
    if (!valid_text(reinterpret_cast<const uint8_t*>(line), length)) abort();
    free_pool(line);
  }
  free(options);
  return 0;
}
