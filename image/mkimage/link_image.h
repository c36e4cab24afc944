// Linking the image with ld.lld around a payload gap of a given size.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct link_inputs {
  std::string linker;         // ld.lld
  std::string linker_script;  // image.ld, made from image/image.ld.in
  std::string archive;        // the image's compiled code
};

// Links into elf_path; throws std::runtime_error with the linker's complaint.
void link_image(const link_inputs& inputs, uint32_t payload_bytes, uint32_t zero_fill_bytes,
                const std::string& elf_path);
