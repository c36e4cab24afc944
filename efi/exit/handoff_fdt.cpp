#include "efi/exit/handoff_fdt.h"

#include <libfdt.h>
#include <string.h>

#include "efi/entry/system_table.h"
#include "efi/memory/pages.h"
#include "efi/text/messages.h"

namespace {

// What fdt_check_header leaves unchecked and libfdt relies on: the
// reservation block and the structure block aligned as the format requires
// (libfdt reads their words in place), and a reservation block that ends
// inside the tree (fdt_open_into sizes it by its entry count without
// checking that count, and would copy a negative length).
bool blocks_readable(const void* source) {
  return fdt_off_mem_rsvmap(source) % 8 == 0 && fdt_off_dt_struct(source) % 4 == 0 &&
         fdt_num_mem_rsv(source) >= 0;
}

// The source copied into the buffer, after its header and size are checked.
bool copy_source(const void* source, uint32_t source_size, void* tree) {
  if (fdt_check_header(source) != 0) {
    log_message(LOG_ERROR "ERROR: Device Tree header not valid!\n");
    return false;
  }
  if (source_size != 0 && source_size < fdt_totalsize(source)) {
    log_message(LOG_ERROR "ERROR: Truncated device tree! foo!\n");
    return false;
  }
  if (!blocks_readable(source)) return false;
  return fdt_open_into(source, tree, handoff_fdt_capacity) == 0;
}

// An empty tree whose root says that addresses and sizes take two cells.
bool create_empty(void* tree) {
  if (fdt_create_empty_tree(tree, handoff_fdt_capacity) != 0) return false;
  const fdt32_t two = cpu_to_fdt32(2);
  const int root = fdt_path_offset(tree, "/");
  fdt_setprop(tree, root, "#address-cells", &two, sizeof two);
  fdt_setprop(tree, root, "#size-cells", &two, sizeof two);
  return true;
}

// Deletes every memory-reservation entry, the last one first.
void remove_memory_reservations(void* tree) {
  for (int i = fdt_num_mem_rsv(tree) - 1; i >= 0; --i) fdt_del_mem_rsv(tree, i);
}

// "/chosen": bootargs, the system table, and placeholders of the final
// lengths for the memory-map properties.
bool set_chosen_properties(void* tree, const char* cmdline) {
  int node = fdt_subnode_offset(tree, 0, "chosen");
  if (node < 0) node = fdt_add_subnode(tree, 0, "chosen");
  if (node < 0) return false;

  if (cmdline[0] != '\0') {
    if (fdt_setprop(tree, node, "bootargs", cmdline, static_cast<int>(strlen(cmdline) + 1)) != 0) {
      return false;
    }
    node = fdt_subnode_offset(tree, 0, "chosen");
  }

  // The stub runs below 4 GiB: the table's address has its upper half 0.
  const fdt64_t table = cpu_to_fdt64(address_of(system_table));
  const fdt64_t unknown_64 = cpu_to_fdt64(~uint64_t{0});
  const fdt32_t unknown_32 = cpu_to_fdt32(~uint32_t{0});
  return fdt_setprop(tree, node, "quarn,uefi-system-table", &table, sizeof table) == 0 &&
         fdt_setprop(tree, node, "quarn,uefi-mmap-start", &unknown_64, sizeof unknown_64) == 0 &&
         fdt_setprop(tree, node, "quarn,uefi-mmap-size", &unknown_32, sizeof unknown_32) == 0 &&
         fdt_setprop(tree, node, "quarn,uefi-mmap-desc-size", &unknown_32, sizeof unknown_32) ==
             0 &&
         fdt_setprop(tree, node, "quarn,uefi-mmap-desc-ver", &unknown_32, sizeof unknown_32) == 0;
}

bool build_tree(const void* source, uint32_t source_size, const char* cmdline, void* tree) {
  if (source != nullptr ? !copy_source(source, source_size, tree) : !create_empty(tree)) {
    return false;
  }
  remove_memory_reservations(tree);
  if (!set_chosen_properties(tree, cmdline)) return false;
  fdt_pack(tree);
  return true;
}

}  // namespace

EFI_STATUS create_handoff_fdt(const void* source, uint32_t source_size, const char* cmdline,
                              uint32_t* tree) {
  uint32_t address = 0;
  const EFI_STATUS status = alloc_pages_below(handoff_fdt_capacity, &address, 0xFFFFFFFF);
  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "ERROR: Unable to allocate memory for new device tree.\n");
    return status;
  }
  if (!build_tree(source, source_size, cmdline, memory_at(address))) {
    log_message(LOG_ERROR "ERROR: Unable to construct new device tree.\n");
    free_pages_sized(handoff_fdt_capacity, address);
    return EFI_LOAD_ERROR;
  }
  *tree = address;
  return EFI_SUCCESS;
}
