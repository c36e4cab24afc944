// The scan of the raw load options for the files an option names, on
// arbitrary UTF-16 load options (and arbitrary options, odd sizes included):
// no access outside the options or the name buffer, progress on every name,
// and names of at most 255 units.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "efi/cmdline/option_file_scan.h"

namespace {

constexpr char16_t initrd_option[] = u"initrd=";
constexpr char16_t dtb_option[] = u"dtb=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;

  // The first byte picks the option: "initrd=", "dtb=", or the next bytes
  // themselves (an option of 0 to 15 bytes).
  const CHAR16* option = initrd_option;
  uint32_t option_bytes = 14;
  std::vector<CHAR16> own_option;
  size_t skip = 1;
  switch (data[0] % 3) {
    case 1:
      option = dtb_option;
      option_bytes = 8;
      break;
    case 2: {
      option_bytes = data[0] / 3 % 16;
      if (size < 1 + option_bytes) return 0;
      own_option.resize(option_bytes / 2 + 1);
      memcpy(own_option.data(), data + 1, option_bytes);
      option = own_option.data();
      skip += option_bytes;
      break;
    }
  }

  // Exactly the load options, so that a read past them shows.
  const size_t options_size = size - skip;
  uint8_t* options = static_cast<uint8_t*>(malloc(options_size > 0 ? options_size : 1));
  memcpy(options, data + skip, options_size);

  option_scan scan = {options, static_cast<uint32_t>(options_size / 2)};
  CHAR16* name = static_cast<CHAR16*>(malloc(file_name_units * sizeof(CHAR16)));
  uint32_t units_before = scan.units;
  while (next_option_file_name(&scan, option, option_bytes, name)) {
    if (scan.units >= units_before) abort();  // no progress
    if (scan.next != options + 2 * (options_size / 2 - scan.units)) abort();
    uint32_t length = 0;
    while (length < file_name_units && name[length] != 0) ++length;
    if (length >= file_name_units) abort();  // no NUL within the buffer
    units_before = scan.units;
  }
  if (scan.units != units_before) abort();  // a failed search moved the scan

  free(name);
  free(options);
  return 0;
}
