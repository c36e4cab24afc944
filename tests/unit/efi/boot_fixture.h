// Helpers of the tests of the stub's options, entry, boot sequence and device
// tree: the option state reset between tests, the console as plain text, device
// trees built and read with libfdt, and the boot wrapper's entry replaced by
// a stand-in that records its arguments and ends the boot.
#ifndef QUARN_TESTS_EFI_BOOT_FIXTURE_H
#define QUARN_TESTS_EFI_BOOT_FIXTURE_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/sim_firmware/machine.h"

namespace boot_fixture {

// The option state as the image starts with it: the values the stub's
// variables hold when the test program starts.
void reset_stub_options();

// What the console shows, line feeds without the carriage returns the
// console adds; units above 0x7F as '?'.
std::string console_ascii(const sim::machine& m);

// The arguments efi_handoff_entry received. The stand-in (see
// handoff_stand_in.cpp) throws this to end the boot.
struct handoff {
  uint32_t kernel_address;
  uint32_t fdt_address;
  uint32_t fdt_size;
  bool boot_services_ended;  // when it was called
};

// Runs the boot; the hand-off when it got there, nothing when it returned.
std::optional<handoff> run_to_handoff(const std::function<void()>& boot);

// A device tree in an 8-byte aligned buffer, built with libfdt.
class tree {
 public:
  // An empty tree with room for more.
  explicit tree(uint32_t capacity = 4096);
  // A copy of an existing tree, of its totalsize.
  static tree copy_of(const void* fdt);

  tree& property(const std::string& path, const std::string& name,
                 const std::vector<uint8_t>& value);
  tree& string_property(const std::string& path, const std::string& name, const std::string& value);
  tree& node(const std::string& parent, const std::string& name);
  tree& reservation(uint64_t address, uint64_t size);
  tree& pack();

  void* data() { return storage_.data(); }
  const void* data() const { return storage_.data(); }
  uint32_t size() const;

 private:
  std::vector<uint64_t> storage_;
};

// A property's bytes, nothing when the node or the property is missing.
std::optional<std::vector<uint8_t>> property(const void* fdt, const std::string& path,
                                             const std::string& name);
// A big-endian number.
uint64_t big_endian(const std::vector<uint8_t>& bytes);
// The property as the big-endian number of its length; nothing when missing.
std::optional<uint64_t> number(const void* fdt, const std::string& path, const std::string& name);

inline const void* at(uint32_t address) {
  return reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
}

}  // namespace boot_fixture

#endif
