// A reader for the 32-bit little-endian ARM ELF executables that ld.lld
// writes for the image: loadable segments and the symbol table.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct elf_segment {
  uint32_t address;    // physical = virtual = file offset in the image
  uint32_t file_size;  // bytes stored in the ELF
  uint32_t memory_size;
  const uint8_t* data;
};

struct elf_section {
  std::string name;
  uint32_t type;
  uint32_t address;
  uint32_t size;
};

class elf_file {
 public:
  // Throws std::runtime_error when the bytes are not such an executable.
  explicit elf_file(std::vector<uint8_t> bytes);

  const std::vector<elf_segment>& segments() const { return segments_; }
  const std::vector<elf_section>& sections() const { return sections_; }
  std::optional<uint32_t> symbol(const std::string& name) const;
  uint32_t required_symbol(const std::string& name) const;  // throws when absent
  // Every symbol whose value is the address, for naming what a word points at.
  std::vector<std::string> symbols_at(uint32_t address) const;

 private:
  struct symbol_entry {
    std::string name;
    uint32_t value;
  };
  std::vector<uint8_t> bytes_;
  std::vector<elf_segment> segments_;
  std::vector<elf_section> sections_;
  std::vector<symbol_entry> symbols_;
};
