// Finding the files that an option such as "initrd=" or "dtb=" names in the
// raw load options.
//
// The load options are scanned as the firmware delivered them, as UTF-16
// units: every occurrence of the option that at least one more unit follows
// names a file, wherever it stands (inside a longer word, inside quotes,
// behind a bare "--"). NULs, line feeds and quotes do not end the scan.
#ifndef QUARN_EFI_OPTION_FILE_SCAN_H
#define QUARN_EFI_OPTION_FILE_SCAN_H

#include "efi_types.h"

// Room for a file name of at most 255 characters and its NUL.
inline constexpr uint32_t file_name_units = 256;

// The part of the load options not scanned yet: little-endian UTF-16 units
// from next on, read byte by byte (the options need not be aligned).
struct option_scan {
  const uint8_t* next;
  uint32_t units;
};

// Finds the first occurrence of the option (option_bytes bytes of UTF-16,
// compared as bytes) that a unit follows, copies the file name behind it
// into name (file_name_units units) and moves the scan behind the text it
// consumed. Separators '\' and '/' directly behind the option are skipped;
// the name ends at a NUL, a space or a line feed, which is consumed, or after
// 255 units, and is NUL-terminated (it may be empty). False when no
// occurrence is left; name and the scan are then unchanged.
bool next_option_file_name(option_scan* scan, const CHAR16* option, uint32_t option_bytes,
                           CHAR16* name);

#endif
