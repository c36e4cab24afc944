// The option parser and the text routines under it, on arbitrary command
// lines: no crash and no access outside the text. The pool services hand out
// blocks of exactly the requested size, so a read or write past the working
// copy shows; the command line itself must come back unchanged.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "efi/cmdline/number_parse.h"
#include "efi/cmdline/options.h"
#include "efi/cmdline/text_scan.h"
#include "efi/entry/system_table.h"
#include "efi_memory.h"

namespace {

int live_blocks = 0;

EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE, UINTN size, void** buffer) {
  *buffer = malloc(size);
  live_blocks++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI free_pool(void* buffer) {
  free(buffer);
  live_blocks--;
  return EFI_SUCCESS;
}

EFI_BOOT_SERVICES boot;
EFI_SYSTEM_TABLE table;

// Every parameter of text, cut one by one as the parser cuts them.
void split_all(std::vector<char> text) {
  char* const first = text.data();
  char* const last = first + text.size() - 1;  // the NUL
  char* rest = skip_blanks(first);
  while (*rest != 0) {
    char* name;
    char* value;
    char* next = split_next_param(rest, &name, &value);
    if (next <= rest || next > last || name < first || name > last) abort();
    if (value != nullptr && (value < first || value > last)) abort();
    rest = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boot.AllocatePool = allocate_pool;
  boot.FreePool = free_pool;
  table.BootServices = &boot;
  system_table = &table;

  std::vector<char> text(data, data + size);
  text.push_back(0);
  const std::vector<char> original = text;

  if (parse_stub_options(text.data()) != EFI_SUCCESS) abort();
  if (text != original || live_blocks != 0) abort();

  split_all(text);
  list_has_word(text.data(), "debug");

  const char* end = nullptr;
  parse_unsigned(text.data(), &end, size > 0 ? data[0] % 40 : 0);
  if (end < text.data() || end > text.data() + size) abort();
  parse_size_suffix(text.data(), &end);
  if (end < text.data() || end > text.data() + size) abort();
  parse_signed(text.data(), nullptr, 0);

  // read_int_list may only touch values[0 .. count - 1] (values[0] alone
  // with count 0).
  const int32_t count = size > 0 ? data[0] % 16 : 0;
  std::vector<int32_t> values(count > 0 ? static_cast<size_t>(count) : 1);
  end = read_int_list(text.data(), count, values.data());
  if (end < text.data() || end > text.data() + size) abort();
  return 0;
}
