// Linking the image with ld.lld around a payload gap of a given size.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct link_inputs {
  std::string linker;         // ld.lld
  std::string linker_script;  // image.ld, made from image/image.ld.in
  std::string archive;        // the image's compiled code, libquarn_image.a
};

// The linker, and the script and archive in ../lib/quarn from the directory
// of the running quarn-mkimage (bin/ of the build tree or of an installed
// prefix): the tool finds its inputs wherever the prefix was moved.
link_inputs installed_link_inputs();

// Links into elf_path; throws std::runtime_error with the linker's complaint.
void link_image(const link_inputs& inputs, uint32_t payload_bytes, uint32_t zero_fill_bytes,
                const std::string& elf_path);
