// The stub's options from the command line.
//
// The parser cuts parameters by writing NULs into the text, so it works on a
// pool copy and leaves the command line, which later becomes "bootargs", as
// it was. Parameters it does not know belong to the kernel and are ignored.
#include "efi/cmdline/options.h"

#include <string.h>

#include "efi/cmdline/text_scan.h"
#include "efi/entry/system_table.h"
#include "efi/graphics/video_request.h"
#include "efi_memory.h"

int32_t message_threshold = 7;
uint8_t noinitrd_flag = 0;
uint8_t novamap_flag = 0;
uint8_t pci_dma_disable_flag = 0;
uint8_t nokaslr_flag = 1;
uint8_t nochunk_flag = 0;
uint8_t efi_option_flag = 0;

namespace {

constexpr size_t cmdline_parse_limit = 1023;

// The comma-separated words of "efi=...". Within one value
// "no_disable_early_pci_dma" wins over "disable_early_pci_dma".
void apply_efi_words(const char* words) {
  nochunk_flag = static_cast<uint8_t>(list_has_word(words, "nochunk"));
  if (list_has_word(words, "novamap")) {
    novamap_flag = 1;
  }
  efi_option_flag = 0;
  if (list_has_word(words, "disable_early_pci_dma")) {
    pci_dma_disable_flag = 1;
  }
  if (list_has_word(words, "no_disable_early_pci_dma")) {
    pci_dma_disable_flag = 0;
  }
  if (list_has_word(words, "debug")) {
    message_threshold = 10;
  }
}

// Applies one parameter; false for the bare "--" that ends the stub's part.
bool apply_option(const char* name, const char* value) {
  if (strcmp(name, "--") == 0 && value == nullptr) {
    return false;
  }
  if (strcmp(name, "nokaslr") == 0) {
    nokaslr_flag = 1;
  } else if (strcmp(name, "quiet") == 0) {
    message_threshold = 4;
  } else if (strcmp(name, "noinitrd") == 0) {
    noinitrd_flag = 1;
  } else if (strcmp(name, "efi") == 0 && value != nullptr) {
    apply_efi_words(value);
  } else if (strcmp(name, "video") == 0 && value != nullptr && starts_with(value, "efifb:")) {
    parse_video_request(value + 6);
  }
  return true;
}

}  // namespace

EFI_STATUS parse_stub_options(const char* cmdline) {
  if (cmdline == nullptr) {
    return EFI_SUCCESS;
  }
  size_t length = strnlen(cmdline, cmdline_parse_limit);
  EFI_BOOT_SERVICES* boot = boot_services();
  void* pool = nullptr;
  EFI_STATUS status = boot->AllocatePool(EfiLoaderData, length + 1, &pool);
  if (status != EFI_SUCCESS) {
    return status;
  }
  char* copy = static_cast<char*>(pool);
  memcpy(copy, cmdline, length);
  copy[length] = 0;

  char* rest = skip_blanks(copy);
  while (*rest != 0) {
    char* name;
    char* value;
    rest = split_next_param(rest, &name, &value);
    if (!apply_option(name, value)) {
      break;
    }
  }
  boot->FreePool(copy);
  return EFI_SUCCESS;
}

int efi_option_flag_off() { return efi_option_flag ^ 1; }
