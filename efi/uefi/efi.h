// All UEFI definitions of the stub.
#ifndef QUARN_UEFI_H
#define QUARN_UEFI_H

#include "efi_console.h"
#include "efi_device_path.h"
#include "efi_file.h"
#include "efi_graphics_output.h"
#include "efi_guids.h"
#include "efi_loaded_image.h"
#include "efi_measurement.h"
#include "efi_memory.h"
#include "efi_memory_attribute.h"
#include "efi_pci_io.h"
#include "efi_rng.h"
#include "efi_tables.h"
#include "efi_types.h"

#endif
