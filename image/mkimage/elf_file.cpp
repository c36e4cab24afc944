/*
 * Parses a 32-bit little-endian ARM ELF held in memory into lists of loadable segments, sections
 * and symbols. The constructor does all the parsing, taking numeric fields through a
 * bounds-checking reader, so a truncated header or table throws. The lookups afterwards are linear
 * searches of the symbol list. Segment data is not copied: it points into the object's own byte
 * vector and is valid only as long as that is.
 */
#include "elf_file.h"

#include <cstring>
#include <stdexcept>

namespace {

constexpr uint32_t pt_load = 1;
constexpr uint32_t sht_symtab = 2;
constexpr uint16_t em_arm = 40;

class reader {
 public:
  explicit reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  uint32_t u32(size_t offset) const {
    check(offset, 4);
    // The top byte is widened first: as a promoted int, a byte of 0x80 or more shifted by 24 would
    // reach the sign bit.
    return bytes_[offset] | bytes_[offset + 1] << 8 | bytes_[offset + 2] << 16 |
           uint32_t{bytes_[offset + 3]} << 24;
  }
  uint16_t u16(size_t offset) const {
    check(offset, 2);
    return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
  }
  // An offset past the end gives an empty string, and a missing terminator ends the string at the
  // last byte; neither throws.
  std::string c_string(size_t offset) const {
    std::string s;
    for (; offset < bytes_.size() && bytes_[offset] != 0; ++offset)
      s += static_cast<char>(bytes_[offset]);
    return s;
  }
  void check(size_t offset, size_t length) const {
    // Subtracting instead of adding keeps the test from wrapping. With 52 bytes, offset 50 and
    // length 4 fail because only 2 remain.
    if (offset > bytes_.size() || length > bytes_.size() - offset)
      throw std::runtime_error("truncated ELF file");
  }

 private:
  const std::vector<uint8_t>& bytes_;
};

}  // namespace

elf_file::elf_file(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
  const reader r(bytes_);
  static const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 1 /* 32-bit */, 1 /* little-endian */};
  r.check(0, 52);
  if (std::memcmp(bytes_.data(), ident, sizeof ident) != 0 || r.u16(18) != em_arm)
    throw std::runtime_error("not a 32-bit little-endian ARM ELF file");

  const uint32_t phoff = r.u32(28), shoff = r.u32(32);
  const uint16_t phentsize = r.u16(42), phnum = r.u16(44);
  const uint16_t shentsize = r.u16(46), shnum = r.u16(48), shstrndx = r.u16(50);

  for (uint16_t i = 0; i < phnum; ++i) {
    const size_t ph = phoff + size_t{i} * phentsize;
    if (r.u32(ph) != pt_load) continue;
    const uint32_t offset = r.u32(ph + 4), paddr = r.u32(ph + 12), filesz = r.u32(ph + 16);
    r.check(offset, filesz);
    segments_.push_back({paddr, filesz, r.u32(ph + 20), bytes_.data() + offset});
  }

  // Without section headers there is no symbol table either, so required_symbol will throw for
  // whatever name it is given.
  if (shnum == 0) return;
  const size_t strtab_header = shoff + size_t{shstrndx} * shentsize;
  const uint32_t section_names = r.u32(strtab_header + 16);
  for (uint16_t i = 0; i < shnum; ++i) {
    const size_t sh = shoff + size_t{i} * shentsize;
    const uint32_t type = r.u32(sh + 4);
    sections_.push_back(
        {r.c_string(section_names + r.u32(sh)), type, r.u32(sh + 12), r.u32(sh + 20)});
    if (type != sht_symtab) continue;
    const uint32_t offset = r.u32(sh + 16), size = r.u32(sh + 20), link = r.u32(sh + 24);
    // link is the section index of the string table that holds this table's symbol names.
    const uint32_t names = r.u32(shoff + size_t{link} * shentsize + 16);
    for (uint32_t entry = offset; entry + 16 <= offset + size; entry += 16) {
      symbols_.push_back({r.c_string(names + r.u32(entry)), r.u32(entry + 4)});
    }
  }
}

std::optional<uint32_t> elf_file::symbol(const std::string& name) const {
  for (const symbol_entry& s : symbols_) {
    if (s.name == name) return s.value;
  }
  return std::nullopt;
}

uint32_t elf_file::required_symbol(const std::string& name) const {
  if (auto value = symbol(name)) return *value;
  throw std::runtime_error("symbol " + name + " missing from the linked image");
}

std::vector<std::string> elf_file::symbols_at(uint32_t address) const {
  std::vector<std::string> names;
  for (const symbol_entry& s : symbols_) {
    // Names starting with $ include ARM's mapping symbols, such as $a and $d, which mark runs of
    // code or data rather than name an object.
    if (s.value == address && !s.name.empty() && s.name[0] != '$') names.push_back(s.name);
  }
  return names;
}
