// The boot wrapper's EFI entry for the host tests: it records what the stub
// handed over and ends the boot by throwing it to run_to_handoff().
#include "efi/exit/handoff_entry.h"
#include "tests/unit/efi/boot_fixture.h"

extern "C" void efi_handoff_entry(uint32_t kernel_address, uint32_t fdt_address,
                                  uint32_t fdt_size) {
  throw boot_fixture::handoff{kernel_address, fdt_address, fdt_size,
                              sim::machine::current().boot_services_ended()};
}
