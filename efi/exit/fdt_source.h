// The tree the kernel's device tree starts from: a file named by "dtb=", the
// firmware's own tree, or none.
#ifndef QUARN_EFI_FDT_SOURCE_H
#define QUARN_EFI_FDT_SOURCE_H

#include "efi_loaded_image.h"
#include "efi_types.h"

struct fdt_source {
  const void* tree;  // null: no source, an empty tree is made
  uint32_t size;     // bytes of the "dtb=" buffer, or the firmware tree's totalsize
  bool loaded;       // a "dtb=" buffer of EfiLoaderData pages, owned by the caller
};

// The firmware's tree (EFI_DTB_TABLE_GUID) when its header is valid, with
// its totalsize in *size; null otherwise (*size then untouched).
const void* find_firmware_fdt(uint32_t* size);

// Chooses the source and says which: the files named by "dtb=" while Secure
// Boot is known to be disabled (in any other state a "dtb=" in cmdline is
// refused with an error), else the firmware's tree, else none. *source is
// written on success; a failure to load the named files is reported and
// returned.
EFI_STATUS choose_fdt_source(EFI_LOADED_IMAGE_PROTOCOL* image, const char* cmdline,
                             fdt_source* source);

// Frees a "dtb=" buffer; a firmware tree or no source is left alone.
void release_fdt_source(const fdt_source& source);

#endif
