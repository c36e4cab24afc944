// A simulated machine whose system table the EFI stub under test uses.
#ifndef QUARN_TESTS_EFI_STUB_MACHINE_H
#define QUARN_TESTS_EFI_STUB_MACHINE_H

#include "efi/cmdline/option_file_volume.h"
#include "efi/entry/system_table.h"
#include "tests/sim_firmware/machine.h"

class stub_machine : public sim::machine {
 public:
  explicit stub_machine(const sim::scenario& setup = sim::scenario()) : sim::machine(setup) {
    ::system_table = machine::system_table();
    // The stub keeps this protocol for its whole run; a machine before
    // this one would have left it pointing into freed memory.
    ::devpath_from_text = nullptr;
  }
  ~stub_machine() { ::system_table = nullptr; }
};

#endif
