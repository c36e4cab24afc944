#include "efi/exit/fdt_memory_map.h"

#include <libfdt.h>

#include "efi/exit/runtime_map.h"
#include "efi/memory/pages.h"

namespace {

bool overwrite(void* tree, int node, const char* name, const void* value, int length) {
  return fdt_setprop_inplace(tree, node, name, value, length) == 0;
}

// The four properties already have their final lengths, so each write
// replaces a value and nothing moves. False at the first that fails.
bool write_memory_map_properties(void* tree, int node, memory_map_record* record) {
  // The stub runs below 4 GiB: the address's upper 32 bits are 0.
  const uint32_t start = address_of(memory_map_descriptors(record));
  const fdt64_t start_value = cpu_to_fdt64(start);
  const fdt32_t size_value = cpu_to_fdt32(record->map_bytes);
  const fdt32_t desc_size_value = cpu_to_fdt32(record->entry_size);
  const fdt32_t desc_ver_value = cpu_to_fdt32(record->entry_version);
  return overwrite(tree, node, "quarn,uefi-mmap-start", &start_value, 8) &&
         overwrite(tree, node, "quarn,uefi-mmap-size", &size_value, 4) &&
         overwrite(tree, node, "quarn,uefi-mmap-desc-size", &desc_size_value, 4) &&
         overwrite(tree, node, "quarn,uefi-mmap-desc-ver", &desc_ver_value, 4);
}

}  // namespace

EFI_STATUS update_fdt_memory_map(memory_map_record* record, exit_context* context) {
  context->final_map = record;
  if (!build_runtime_map(memory_map_descriptors(record), record->map_bytes, record->entry_size,
                         context->runtime_desc_list, context->runtime_list_bytes,
                         &context->runtime_count)) {
    return EFI_LOAD_ERROR;
  }

  const int node = fdt_path_offset(context->new_fdt, "/chosen");
  if (node < 0) return EFI_LOAD_ERROR;
  if (!write_memory_map_properties(context->new_fdt, node, record)) return EFI_LOAD_ERROR;
  return EFI_SUCCESS;
}
