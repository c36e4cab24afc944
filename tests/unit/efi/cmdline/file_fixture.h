// Helpers of the tests of the files the stub loads from volumes (the files
// the command line names, and the initrd): a file for a simulated volume,
// and byte strings joined as the stub joins the files it loads.
#ifndef QUARN_TESTS_EFI_FILE_FIXTURE_H
#define QUARN_TESTS_EFI_FILE_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/sim_firmware/file_system.h"

// A file of a simulated volume, at path from its root.
inline sim::sim_file file(const std::u16string& path, std::vector<uint8_t> contents) {
  sim::sim_file f;
  f.path = path;
  f.contents = std::move(contents);
  return f;
}

// a's bytes, then b's.
inline std::vector<uint8_t> joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

#endif
