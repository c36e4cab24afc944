// The initial RAM disk: loaded below a limit and published for the kernel as
// the configuration table QUARN_EFI_INITRD_MEDIA_GUID.
//
// A loader that started the stub may offer the initrd through
// EFI_LOAD_FILE2_PROTOCOL on a handle with the device path initrd_media_path;
// such an initrd is measured into PCR 9. Otherwise the files that "initrd="
// names in the load options are loaded and joined, unmeasured. "noinitrd"
// switches both off.
#ifndef QUARN_EFI_INITRD_H
#define QUARN_EFI_INITRD_H

#include "efi/kernel_tables.h"
#include "efi_device_path.h"
#include "efi_loaded_image.h"
#include "efi_types.h"

// A vendor-defined media node carrying QUARN_EFI_INITRD_MEDIA_GUID, then the
// end node: 24 bytes, with no pointers.
struct __attribute__((packed)) initrd_device_path {
  VENDOR_DEVICE_PATH vendor;
  EFI_DEVICE_PATH_PROTOCOL end;
};
static_assert(sizeof(initrd_device_path) == 24);

extern const initrd_device_path initrd_media_path;

// Loads the initrd at or below hard_limit (the "initrd=" files first below
// soft_limit when that is lower) and installs its initrd_record; the pages and
// the record then belong to the kernel. EFI_SUCCESS also when there is no
// initrd or "noinitrd" is set; a failure has been reported and leaves nothing
// allocated.
EFI_STATUS load_initrd(EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t soft_limit, uint32_t hard_limit);

#endif
