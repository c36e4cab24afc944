// Checks of images that quarn-mkimage writes: the boot header, the PE/COFF
// headers, boot_size_table, layout_table, the payload and the global offset
// table follow the layout rules and agree with each other and with the
// link's own symbols.
#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "elf_file.h"
#include "mkimage_runner.h"

namespace fs = std::filesystem;

namespace {

// One input for the image builder. The name keys the cache of built images and ends each test's
// name, so it has to be unique. The zero_fill value goes to the tool and is expected back
// unchanged in boot_size_table.
struct kernel_case {
  const char* name;
  size_t size;
  bool compressible;
  uint32_t zero_fill;
};

// Between them the sizes cover a one-byte payload, data that hardly compresses, data that
// compresses well and a payload of several MiB. Each added case costs one more run of the tool.
const kernel_case kernel_cases[] = {
    {"one_byte", 1, false, 0},
    {"small_random", 3000, false, 375000},
    {"medium_code_like", 300000, true, 0x1234},
    {"large_random", 5 << 20, false, 0},
};

// gtest finds this by argument-dependent lookup, so it must stay in the struct's namespace.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const kernel_case& c, std::ostream* os) { *os << c.name; }

// Fills the kernel from a linear congruential generator with a fixed seed, so each run gives the
// same bytes and a failure can be repeated. Bytes come from the top bits of x because the low bits
// of such a generator repeat after short cycles. In the compressible kind every fourth byte is
// 0xeb, the top byte of a little-endian ARM BL, which gives the ARM converter something to
// convert.
std::vector<uint8_t> make_kernel(const kernel_case& c) {
  std::vector<uint8_t> k(c.size);
  uint32_t x = 12345;
  for (size_t i = 0; i < k.size(); ++i) {
    x = x * 1103515245 + 12345;
    // The compressible kind repeats a few "instructions" with small changes.
    k[i] = c.compressible ? static_cast<uint8_t>((i % 4 == 3) ? 0xeb : (x >> 28))
                          : static_cast<uint8_t>(x >> 24);
  }
  return k;
}

// The alignment must be a power of two, since a - 1 serves as the bit mask. A value already
// aligned stays as it is: with 0x1000, 0x5004 becomes 0x6000 and 0x6000 stays 0x6000.
uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

// Runs the tool in the constructor and then serves all reads from memory: the image, the ELF file
// of the same link and the kernel that went in. The accessors treat link addresses and file
// offsets as one number space, which holds because the image is linked at address 0 and its
// sections are stored at their addresses.
class built_image {
 public:
  built_image(const kernel_case& c) : kernel_(make_kernel(c)) {
    write_bytes(dir_.path() / "kernel", kernel_);
    const mkimage_result r = run_mkimage(
        {"--kernel", (dir_.path() / "kernel").string(), "--zero-fill", std::to_string(c.zero_fill),
         "-o", (dir_.path() / "image").string(), "--elf", (dir_.path() / "image.elf").string()});
    // A constructor cannot use gtest's ASSERT macros, which return from the function, so failure
    // is thrown. The cache entry in image() then stays null and the next test of this kernel tries
    // the build again.
    if (r.status != 0) throw std::runtime_error("quarn-mkimage failed: " + r.output);
    bytes_ = read_bytes(dir_.path() / "image");
    elf_ = std::make_unique<elf_file>(read_bytes(dir_.path() / "image.elf"));
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  const std::vector<uint8_t>& kernel() const { return kernel_; }
  const elf_file& elf() const { return *elf_; }
  // Assembles the word byte by byte, so neither the host's byte order nor the offset's alignment
  // matters. The top byte is widened to unsigned first, because shifting an int of 0x80 or more by
  // 24 would reach the sign bit.
  uint32_t word(uint32_t offset) const {
    EXPECT_LE(offset + 4, bytes_.size());
    return bytes_[offset] | bytes_[offset + 1] << 8 | bytes_[offset + 2] << 16 |
           uint32_t{bytes_[offset + 3]} << 24;
  }
  uint16_t half(uint32_t offset) const {
    return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
  }
  uint32_t sym(const char* name) const { return elf_->required_symbol(name); }

 private:
  scratch_directory dir_;
  std::vector<uint8_t> kernel_;
  std::vector<uint8_t> bytes_;
  std::unique_ptr<elf_file> elf_;
};

class image_format : public ::testing::TestWithParam<kernel_case> {
 protected:
  // Built once per kernel and shared by that kernel's checks.
  const built_image& image() const {
    // Static because gtest makes a new fixture object for every test. The returned reference stays
    // good while later kernels are added, as the map holds pointers and the images themselves do
    // not move.
    static std::map<std::string, std::unique_ptr<built_image>> built;
    std::unique_ptr<built_image>& entry = built[GetParam().name];
    if (!entry) entry = std::make_unique<built_image>(GetParam());
    return *entry;
  }

  // PE section header fields (header 1 at 0xe8, header 2 at 0x110).
  uint32_t section_virtual_size(int i) const { return image().word(0xe8 + 40 * i + 8); }
  // The index counts from 0, .text then .data, in steps of the 40-byte section header. For i = 1
  // this reads 0xe8 + 40 + 12 = 0x11c.
  uint32_t section_address(int i) const { return image().word(0xe8 + 40 * i + 12); }
  uint32_t section_raw_size(int i) const { return image().word(0xe8 + 40 * i + 16); }
  uint32_t section_raw_pointer(int i) const { return image().word(0xe8 + 40 * i + 20); }
  // Takes two steps through the stored image, without symbols: the word at 0x38 gives the offset
  // of boot_size_table, and that table's third word gives the offset of payload_size_word. Both
  // steps are compared with the link's symbols in boot_header and boot_size_table_and_payload.
  uint32_t payload_size_word_offset() const { return image().word(image().word(0x38) + 8); }
};

TEST_P(image_format, boot_header) {
  const built_image& im = image();
  const uint8_t mz[] = {'M', 'Z', 0x25, 0xe2};
  EXPECT_TRUE(std::equal(mz, mz + 4, im.bytes().begin()));
  // The same four bytes as mz, read as a little-endian word. The byte comparison before it fixes
  // their order in the file without relying on word().
  EXPECT_EQ(im.word(0x00), 0xe2255a4du);
  EXPECT_EQ(im.word(0x04), 0xe2255a4du);
  for (uint32_t at = 0x08; at < 0x20; at += 4) EXPECT_EQ(im.word(at), 0xe1a00000u) << at;
  // A branch whose target is 0x20 + 8 + 4 * offset: the first instruction at 0x1000.
  EXPECT_EQ(im.word(0x20), 0xea0003f6u);
  // The branch's offset field is 0x3f6, so it lands at 0x20 + 8 + 0xfd8 = 0x1000, and this ties
  // that target to the symbol.
  EXPECT_EQ(im.sym("image_entry"), 0x1000u);
  EXPECT_EQ(im.word(0x24), 0x016f2818u);
  EXPECT_EQ(im.word(0x28), 0u);
  EXPECT_EQ(im.word(0x2c), im.bytes().size());
  const uint8_t endian[] = {1, 2, 3, 4};
  EXPECT_TRUE(std::equal(endian, endian + 4, im.bytes().begin() + 0x30));
  EXPECT_EQ(im.word(0x34), 0x45454545u);
  EXPECT_EQ(im.word(0x38), im.sym("boot_size_table"));
  // In a DOS header this field holds the offset of the PE signature, which pe_headers reads at
  // 0x40.
  EXPECT_EQ(im.word(0x3c), 0x40u);
}

TEST_P(image_format, pe_headers) {
  const built_image& im = image();
  EXPECT_EQ(im.word(0x40), 0x00004550u);  // "PE\0\0"
  EXPECT_EQ(im.half(0x44), 0x01c2);
  EXPECT_EQ(im.half(0x46), 2);
  EXPECT_EQ(im.word(0x48), 0u);
  EXPECT_EQ(im.word(0x4c), 0u);
  EXPECT_EQ(im.word(0x50), 0u);
  // SizeOfOptionalHeader: the optional header starts at 0x58, so 0x58 + 0x90 = 0xe8 is where the
  // section table must begin. The fixture's section accessors depend on that.
  EXPECT_EQ(im.half(0x54), 0x90);
  EXPECT_EQ(im.half(0x56), 0x0306);
  EXPECT_EQ(im.half(0x58), 0x010b);
  EXPECT_EQ(im.bytes()[0x5a], 2);
  EXPECT_EQ(im.bytes()[0x5b], 20);
  EXPECT_EQ(im.word(0x5c), section_virtual_size(0));  // SizeOfCode
  EXPECT_EQ(im.word(0x60), section_virtual_size(1));  // SizeOfInitializedData
  EXPECT_EQ(im.word(0x64), 0u);
  EXPECT_EQ(im.word(0x68), im.sym("stub_entry"));  // AddressOfEntryPoint
  EXPECT_EQ(im.word(0x6c), 0x1000u);
  EXPECT_EQ(im.word(0x70), section_address(1));  // BaseOfData
  EXPECT_EQ(im.word(0x74), 0u);
  // ImageBase is 0 here, so relative virtual addresses equal link addresses and symbols can be
  // compared with header fields directly. The next two fields are the section alignment, 4 KiB,
  // and the file alignment, 512 bytes.
  EXPECT_EQ(im.word(0x78), 0x1000u);
  EXPECT_EQ(im.word(0x7c), 0x200u);
  EXPECT_EQ(im.word(0x80), 0u);
  EXPECT_EQ(im.word(0x84), 3u);
  EXPECT_EQ(im.word(0x88), 0u);
  EXPECT_EQ(im.word(0x8c), 0u);
  EXPECT_EQ(im.word(0x90), section_address(1) + section_virtual_size(1));  // SizeOfImage
  EXPECT_EQ(im.word(0x94), 0x1000u);
  EXPECT_EQ(im.word(0x98), 0u);
  EXPECT_EQ(im.half(0x9c), 10);
  EXPECT_EQ(im.half(0x9e), 0);
  for (uint32_t at = 0xa0; at < 0xb4; at += 4) EXPECT_EQ(im.word(at), 0u) << at;
  // The number of data directories. Six entries of 8 bytes fill 0xb8 to 0xe8 exactly, so another
  // count would also change the optional header's size and move the section table.
  EXPECT_EQ(im.word(0xb4), 6u);
  for (uint32_t at = 0xb8; at < 0xe8; at += 4)
    EXPECT_EQ(im.word(at), 0u) << "data directory at " << at;
  // Two section headers of 40 bytes end at 0xe8 + 80 = 0x138, so these words directly follow the
  // table.
  EXPECT_EQ(im.word(0x138), 0xe320f000u);
  EXPECT_EQ(im.word(0x13c), 0xe320f000u);
  EXPECT_TRUE(std::all_of(im.bytes().begin() + 0x140, im.bytes().begin() + 0x1000,
                          [](uint8_t b) { return b == 0; }));
}

TEST_P(image_format, section_table_follows_the_layout) {
  const built_image& im = image();
  // The initialiser pads the array with zeros to 8 bytes, so the comparison also covers the
  // padding of the stored name.
  const char text_name[8] = {'.', 't', 'e', 'x', 't'};
  const char data_name[8] = {'.', 'd', 'a', 't', 'a'};
  EXPECT_TRUE(std::equal(text_name, text_name + 8, im.bytes().begin() + 0xe8));
  EXPECT_TRUE(std::equal(data_name, data_name + 8, im.bytes().begin() + 0x110));

  // .text: from 0x1000 to the 4 KiB boundary after payload_size_word.
  const uint32_t text_end = align_up(payload_size_word_offset() + 4, 0x1000);
  EXPECT_EQ(section_address(0), 0x1000u);
  // Address and file offset must be equal: the other checks use symbol values as offsets into the
  // file.
  EXPECT_EQ(section_raw_pointer(0), 0x1000u);
  EXPECT_EQ(section_virtual_size(0), text_end - 0x1000);
  EXPECT_EQ(section_raw_size(0), text_end - 0x1000);
  EXPECT_EQ(im.word(0xe8 + 36), 0x60000020u);

  // .data: at that boundary, stored size a multiple of 512 ending the file;
  // in memory it covers the zero-initialised area, the stack and the heap.
  EXPECT_EQ(section_address(1), text_end);
  EXPECT_EQ(section_raw_pointer(1), text_end);
  EXPECT_EQ(section_raw_size(1) % 512, 0u);
  EXPECT_GT(section_raw_size(1), 0u);
  EXPECT_EQ(section_address(1) + section_raw_size(1), im.bytes().size());
  const uint32_t heap_end = im.sym("stack_top") + 0x10000;
  // Only the size is rounded, to 512: a span of 0x12345 bytes would give 0x12400. SizeOfImage in
  // pe_headers is built from this value.
  EXPECT_EQ(section_virtual_size(1), align_up(heap_end - text_end, 512));
  EXPECT_EQ(im.word(0x110 + 36), 0xc0000040u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(im.word(0xe8 + 40 * i + 24), 0u);  // no relocations
    EXPECT_EQ(im.word(0xe8 + 40 * i + 28), 0u);  // no line numbers
    EXPECT_EQ(im.word(0xe8 + 40 * i + 32), 0u);
  }
}

TEST_P(image_format, boot_size_table_and_payload) {
  const built_image& im = image();
  const uint32_t table = im.word(0x38);
  EXPECT_EQ(table % 4, 0u);
  // Words 2 and 3 depend on the build: the offset of payload_size_word and the case's zero fill.
  // payload_size_word_offset() reads word 2 by its position, so a new word in front of it would
  // break that helper.
  const uint32_t expected[] = {
      6, 0x5a534c4b, im.sym("payload_size_word"), GetParam().zero_fill, 0x8000, 0x10000, 0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(im.word(table + 4 * i), expected[i]) << "word " << i;

  // payload_size_word: the kernel's size, directly after the XZ stream.
  const uint32_t size_word = payload_size_word_offset();
  EXPECT_EQ(im.word(size_word), im.kernel().size());
  const uint32_t stream = im.sym("payload_start");
  EXPECT_EQ(stream % 4, 0u);
  // XZ streams are a multiple of four bytes long, so with an aligned start the size word is
  // aligned without padding in between.
  EXPECT_EQ((size_word - stream) % 4, 0u);
  EXPECT_EQ(im.sym("payload_end"), size_word + 4);
  const uint8_t footer_magic[] = {'Y', 'Z'};
  EXPECT_TRUE(std::equal(footer_magic, footer_magic + 2, im.bytes().begin() + size_word - 2));
  EXPECT_TRUE(std::all_of(im.bytes().begin() + size_word + 4,
                          im.bytes().begin() + section_address(1),
                          [](uint8_t b) { return b == 0; }));

  // One stream: CRC32 check, one block filtered by the ARM converter then LZMA2.
  const uint8_t* p = im.bytes().data() + stream;
  const uint8_t header_magic[] = {0xfd, '7', 'z', 'X', 'Z', 0};
  EXPECT_TRUE(std::equal(header_magic, header_magic + 6, p));
  EXPECT_EQ(p[7], 0x01) << "stream check CRC32";
  // The stream header is 12 bytes: 6 of magic, 2 of flags and 4 of CRC32. In the block header that
  // follows, byte 0 is its size and byte 1 the flags, whose low two bits hold the number of
  // filters minus one.
  const uint8_t* block = p + 12;
  EXPECT_EQ(block[1] & 0x03, 1) << "two filters";
  const uint8_t* field = block + 2;
  // The post-increment leaves field just past the number's last byte, the first one with its top
  // bit clear. A size of 300000 is stored as e0 a7 12, so field would move by three.
  auto skip_number = [&field] {  // a variable-length integer, 7 bits a byte
    while (*field++ & 0x80) {
    }
  };
  // Both sizes are optional and come in this order before the filter list, so each has to be
  // skipped for field to reach the first filter's ID.
  if (block[1] & 0x40) skip_number();  // compressed size
  if (block[1] & 0x80) skip_number();  // uncompressed size
  EXPECT_EQ(field[0], 0x07) << "ARM converter first";
  EXPECT_EQ(field[1], 0x00) << "with no properties";
  EXPECT_EQ(field[2], 0x21) << "then LZMA2";

  // The spare byte exposes a stream that unpacks to too much: one byte extra makes the vectors
  // differ in size, and more than that makes the decoder fail for lack of room.
  std::vector<uint8_t> unpacked(im.kernel().size() + 1);
  uint64_t memlimit = UINT64_MAX;
  size_t in_pos = 0, out_pos = 0;
  ASSERT_EQ(lzma_stream_buffer_decode(&memlimit, 0, nullptr, p, &in_pos, size_word - stream,
                                      unpacked.data(), &out_pos, unpacked.size()),
            LZMA_OK);
  // Decoding may succeed with input left over, so the position is checked too.
  EXPECT_EQ(in_pos, size_word - stream) << "the stream ends right before payload_size_word";
  unpacked.resize(out_pos);
  EXPECT_EQ(unpacked, im.kernel());
}

// The table has nine words. The first five are link addresses, the rest are distances, added in
// 32-bit arithmetic that wraps. Words 5 and 6 both count from word 5's address, t + 20, while
// words 7 and 8 count from their own. With t = 0x1200 and a stack top of 0x9000, word 5 is 0x9000
// - 0x1214 = 0x7dec.
TEST_P(image_format, layout_table_names_the_layout) {
  const built_image& im = image();
  const uint32_t t = im.sym("layout_table");
  auto word = [&](int i) { return im.word(t + 4 * i); };
  EXPECT_EQ(word(0), t);
  EXPECT_EQ(word(1), im.sym("bss_start"));
  EXPECT_EQ(word(2), im.sym("bss_end"));
  EXPECT_EQ(word(3), section_address(1)) << "the GOT opens the data section";
  EXPECT_EQ(word(4) - word(3), 40u) << "ten GOT slots";
  EXPECT_EQ(word(1), im.bytes().size()) << "the zero-initialised area follows the stored bytes";
  EXPECT_GE(word(2) - word(1), 1048u);
  const uint32_t stack_top = word(2) + 0x1000;
  EXPECT_EQ(t + 20 + word(5), stack_top);
  EXPECT_EQ(t + 20 + word(6), im.bytes().size());
  EXPECT_EQ(t + 28 + word(7), word(2) + 0x103ff8);
  EXPECT_EQ(t + 32 + word(8), payload_size_word_offset());
  // layout_table sits between the start-up path and enable_caches, which
  // begins at the next 32-byte boundary (its section holds a 32-byte-aligned
  // block).
  EXPECT_GT(t, im.sym("fixup_and_unpack"));
  // With t = 0x1200 the table ends at 0x1224 and enable_caches begins at 0x1240, which leaves
  // seven no-op words for the loop below.
  EXPECT_EQ(im.sym("enable_caches"), align_up(t + 36, 32));
  for (uint32_t fill = t + 36; fill < im.sym("enable_caches"); fill += 4) {
    EXPECT_EQ(im.word(fill), 0xe1a00000u) << "no-op fill at " << fill;
  }
}

TEST_P(image_format, global_offset_table_holds_link_addresses_of_the_decoder_data) {
  const built_image& im = image();
  const std::set<std::string> expected = {
      "payload_end", "heap_top",          "payload_start", "heap_live_count", "crc32_table",
      "heap_limit",  "halt_with_message", "output_base",   "machine_number",  "heap_start"};
  std::set<std::string> found;
  const uint32_t got = im.sym("got_start");
  for (uint32_t slot = got; slot < im.sym("got_end"); slot += 4) {
    // Several symbols can share an address, so names outside the expected set are ignored rather
    // than reported. The final comparison then fails for any expected name that no slot points at.
    for (const std::string& name : im.elf().symbols_at(im.word(slot))) {
      if (expected.count(name)) found.insert(name);
    }
  }
  EXPECT_EQ(found, expected);
  // The variables live in the zero-initialised area.
  for (const char* v : {"heap_top", "heap_live_count", "crc32_table", "heap_limit", "output_base",
                        "machine_number", "heap_start"}) {
    // The range is half-open: bss_end is the first address after the area.
    EXPECT_GE(im.sym(v), im.sym("bss_start")) << v;
    EXPECT_LT(im.sym(v), im.sym("bss_end")) << v;
  }
}

TEST_P(image_format, start_up_code_order_and_alignment) {
  const built_image& im = image();
  const char* order[] = {
      "image_entry",       "check_placement",       "fixup_and_unpack",   "layout_table",
      "enable_caches",     "dispatch_processor_op", "processor_op_table", "disable_caches",
      "clean_caches",      "handoff_hyp_vectors",   "kernel_handoff",     "hyp_mmu_off_handoff",
      "efi_handoff_entry", "hyp_shim_install",      "hyp_shim_call",      "hyp_shim_retarget",
      "hyp_shim_jump",     "hyp_shim_vectors",      "hyp_shim_bad_call"};
  // Comparing neighbours is enough to prove the whole order. The comparison is strict, so two
  // symbols at one address fail as well.
  for (size_t i = 1; i < std::size(order); ++i) {
    EXPECT_LT(im.sym(order[i - 1]), im.sym(order[i])) << order[i - 1] << " before " << order[i];
  }
  for (const char* aligned : {"disable_caches", "handoff_hyp_vectors", "hyp_shim_vectors"}) {
    EXPECT_EQ(im.sym(aligned) % 32, 0u) << aligned;
  }
  // The 32 bytes between the two symbols hold exactly eight ARM instructions.
  EXPECT_EQ(im.sym("hyp_shim_bad_call"), im.sym("hyp_shim_vectors") + 32);
  EXPECT_EQ(im.word(im.sym("hyp_shim_bad_call")), 0x0badca11u);
  // Looked up with symbol() instead of sym() because an image without this routine is valid; the
  // order is checked only when it is there.
  if (auto divide = im.elf().symbol("__aeabi_uidivmod")) {  // present once something divides
    EXPECT_LT(im.sym("hyp_shim_bad_call"), *divide) << "division routines follow the shim";
  }
}

// gtest accepts only letters, digits and underscores in these suffixes and needs them unique,
// which limits the names in kernel_cases.
INSTANTIATE_TEST_SUITE_P(kernels, image_format, ::testing::ValuesIn(kernel_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
