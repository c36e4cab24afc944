// The volume that holds a file named on the command line.
//
// A name that the firmware's device-path-from-text protocol turns into the
// device path of a volume followed by a file path names that file on that
// volume. Any other name is a file on the volume the stub was loaded from.
#ifndef QUARN_EFI_OPTION_FILE_VOLUME_H
#define QUARN_EFI_OPTION_FILE_VOLUME_H

#include "efi_device_path.h"
#include "efi_file.h"
#include "efi_loaded_image.h"
#include "efi_types.h"

// The firmware's EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL, null until a lookup has
// found it; it then serves every later file of the run.
extern EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* devpath_from_text;

// Opens the root directory of the volume for name (a NUL-terminated buffer of
// file_name_units units). When the name leads to a volume through its device
// path, name is replaced by the file path on that volume; otherwise it stays
// and the image's own volume is opened. On success the caller closes *root.
// Failures have been reported.
EFI_STATUS open_file_volume(EFI_LOADED_IMAGE_PROTOCOL* image, CHAR16* name,
                            EFI_FILE_PROTOCOL** root);

#endif
