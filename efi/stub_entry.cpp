// UEFI entry point of the image (the PE header's AddressOfEntryPoint).
//
// The EFI stub is not built yet: the firmware gets EFI_UNSUPPORTED back and
// the image boots only through a classic boot loader.
#include <stdint.h>

namespace {
constexpr uintptr_t efi_unsupported = (uintptr_t{1} << 31) | 3;
}

extern "C" uintptr_t stub_entry(void* /*image_handle*/, void* /*system_table*/) {
  return efi_unsupported;
}
