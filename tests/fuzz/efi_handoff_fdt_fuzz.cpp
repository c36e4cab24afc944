// The kernel's device tree built from a source tree the stub cannot trust (a
// "dtb=" file): no access outside the source, and for every source that is
// accepted a valid tree in the 2 MiB buffer, without memory reservations,
// with the /chosen properties at their lengths and "bootargs" as given.
//
// Input: one byte of switches, then the source. Bit 0: the command line is
// empty. Bit 1: the source size given is one byte short of the input. The
// source is a heap block of exactly its size, or of a header's size when it
// is shorter (a "dtb=" buffer is whole pages, so the header check may read
// that far); the tree's buffer is a fixed mapping below 4 GiB, since the
// stub keeps addresses in 32 bits.
#include <libfdt.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "efi/entry/system_table.h"
#include "efi/exit/handoff_fdt.h"
#include "efi_memory.h"

namespace {

constexpr uintptr_t tree_area = 0x40000000;
constexpr const char* cmdline = "console=ttyAMA0 root=/dev/vda";

bool tree_allocated = false;

EFI_STATUS EFIAPI allocate_pages(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN pages,
                                 EFI_PHYSICAL_ADDRESS* memory) {
  if (tree_allocated || pages * 4096 != handoff_fdt_capacity) abort();
  tree_allocated = true;
  *memory = tree_area;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  if (!tree_allocated || memory != tree_area || pages * 4096 != handoff_fdt_capacity) abort();
  tree_allocated = false;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16*) {
  return EFI_SUCCESS;
}

EFI_BOOT_SERVICES boot;
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out;
EFI_SYSTEM_TABLE table;

void set_up_firmware() {
  static bool mapped = false;
  if (!mapped) {
    void* area =
        mmap(reinterpret_cast<void*>(tree_area), handoff_fdt_capacity, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (area != reinterpret_cast<void*>(tree_area)) abort();
    mapped = true;
  }
  boot.AllocatePages = allocate_pages;
  boot.FreePages = free_pages;
  con_out.OutputString = output_string;
  table.BootServices = &boot;
  table.ConOut = &con_out;
  system_table = &table;
}

int property_length(const void* tree, int node, const char* name) {
  int length = -1;
  return fdt_getprop(tree, node, name, &length) == nullptr ? -1 : length;
}

// What every tree handed to the kernel is.
void check_tree(const void* tree, const char* line) {
  if (fdt_check_header(tree) != 0 || fdt_totalsize(tree) > handoff_fdt_capacity) abort();
  if (fdt_num_mem_rsv(tree) != 0) abort();
  const int chosen = fdt_path_offset(tree, "/chosen");
  if (chosen < 0) abort();
  if (property_length(tree, chosen, "quarn,uefi-system-table") != 8 ||
      property_length(tree, chosen, "quarn,uefi-mmap-start") != 8 ||
      property_length(tree, chosen, "quarn,uefi-mmap-size") != 4 ||
      property_length(tree, chosen, "quarn,uefi-mmap-desc-size") != 4 ||
      property_length(tree, chosen, "quarn,uefi-mmap-desc-ver") != 4) {
    abort();
  }
  if (line[0] != '\0') {
    int length = 0;
    const void* value = fdt_getprop(tree, chosen, "bootargs", &length);
    if (value == nullptr || length != static_cast<int>(strlen(line) + 1) ||
        memcmp(value, line, length) != 0) {
      abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  set_up_firmware();
  const uint8_t switches = data[0];
  const size_t source_bytes = size - 1;
  void* source = calloc(1, source_bytes < sizeof(fdt_header) ? sizeof(fdt_header) : source_bytes);
  memcpy(source, data + 1, source_bytes);
  const char* line = (switches & 1) != 0 ? "" : cmdline;
  const uint32_t given = static_cast<uint32_t>(source_bytes - ((switches & 2) != 0 ? 1 : 0));

  uint32_t tree = 0;
  const EFI_STATUS status = create_handoff_fdt(source, given, line, &tree);
  if (status == EFI_SUCCESS) {
    if (tree != tree_area || !tree_allocated) abort();
    check_tree(reinterpret_cast<const void*>(tree_area), line);
    tree_allocated = false;
  } else if (status != EFI_LOAD_ERROR || tree_allocated) {
    abort();
  }
  free(source);
  return 0;
}
