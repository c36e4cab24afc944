// quarn-mkimage: the build step that turns a kernel into a Quarn boot image.
//
//   quarn-mkimage --kernel <kernel file> [--zero-fill <bytes>] -o <image> [--elf <file>]
//
// It compresses the kernel, links the image's code around a gap of the
// payload's size (the linker fills in every header field from the layout),
// writes the payload into the gap and stores the file. --elf keeps the
// linked ELF, with symbols and relocations, for inspection and tests.
// On any error no file at the named paths changes.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_line.h"
#include "compress_kernel.h"
#include "elf_file.h"
#include "kernel_file.h"
#include "link_image.h"
#include "mkimage_config.h"
#include "output_files.h"

namespace fs = std::filesystem;

namespace {

// The image's 32-bit fields (file length, offsets, sizes) must address the
// whole file; the code and data around the payload take well under this.
constexpr uint64_t image_room_beyond_payload = 1 << 20;
constexpr uint64_t size_word_bytes = 4;

// The largest kernel whose worst-case stream, size word and the image around
// them stay within 32-bit offsets.
uint64_t max_kernel_bytes() {
  const uint64_t limit = uint64_t{UINT32_MAX} - image_room_beyond_payload - size_word_bytes;
  uint64_t low = 0, high = UINT32_MAX;
  while (low < high) {
    const uint64_t mid = (low + high + 1) / 2;
    if (max_stream_bytes(mid) <= limit)
      low = mid;
    else
      high = mid - 1;
  }
  return low;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the linked image " + path);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read the linked image " + path);
  return bytes;
}

class temporary_directory {
 public:
  temporary_directory() {
    std::string pattern = (fs::temp_directory_path() / "quarn-mkimage.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot create a temporary directory");
    path_ = pattern;
  }
  ~temporary_directory() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path path() const { return path_; }

 private:
  fs::path path_;
};

// Copies bytes into the image at offset, refusing a copy that would not fit.
void put(std::vector<uint8_t>& image, uint64_t offset, const uint8_t* bytes, size_t length,
         const char* what) {
  if (offset > image.size() || length > image.size() - offset) {
    throw std::runtime_error(std::string(what) + " does not fit the linked image");
  }
  std::copy(bytes, bytes + length, image.begin() + static_cast<std::ptrdiff_t>(offset));
}

// The file image of the linked ELF: every segment at its address, the XZ
// stream at payload_start and payload_size_word right after it.
std::vector<uint8_t> lay_out(const elf_file& elf, const std::vector<uint8_t>& stream,
                             uint32_t kernel_size) {
  const uint32_t end = elf.required_symbol("image_end");
  const uint32_t payload = elf.required_symbol("payload_start");
  std::vector<uint8_t> image(end, 0);
  for (const elf_segment& s : elf.segments()) {
    if (s.file_size != 0) put(image, s.address, s.data, s.file_size, "a linked segment");
  }
  put(image, payload, stream.data(), stream.size(), "the XZ stream");
  const uint8_t size_word[size_word_bytes] = {
      static_cast<uint8_t>(kernel_size), static_cast<uint8_t>(kernel_size >> 8),
      static_cast<uint8_t>(kernel_size >> 16), static_cast<uint8_t>(kernel_size >> 24)};
  put(image, uint64_t{payload} + stream.size(), size_word, sizeof size_word, "payload_size_word");
  return image;
}

void warn_if_elf(const std::vector<uint8_t>& kernel, const std::string& path) {
  if (!is_elf(kernel)) return;
  std::cerr << "quarn-mkimage: warning: kernel " << path
            << " is an ELF file, but the image enters the kernel at its first byte as a raw binary"
               " (llvm-objcopy -O binary makes one); building the image anyway\n";
}

void make_image(const options& o) {
  std::vector<named_path> paths = {{"--kernel", o.kernel}, {"-o", o.output}};
  if (!o.elf.empty()) paths.push_back({"--elf", o.elf});
  check_distinct(paths);
  const link_inputs inputs = installed_link_inputs();

  const std::vector<uint8_t> kernel = read_kernel(o.kernel, max_kernel_bytes());
  warn_if_elf(kernel, o.kernel);
  const std::vector<uint8_t> stream = compress_kernel(kernel);
  const uint64_t payload_bytes = stream.size() + size_word_bytes;
  if (payload_bytes > UINT32_MAX - image_room_beyond_payload) {
    throw std::runtime_error("the compressed kernel is too large for the image's 32-bit fields");
  }

  const temporary_directory work;
  const std::string elf_path = (work.path() / "image.elf").string();
  link_image(inputs, static_cast<uint32_t>(payload_bytes), o.zero_fill, elf_path);
  std::vector<uint8_t> elf_bytes = read_file(elf_path);
  std::vector<output_file> outputs = {
      {"-o", o.output, lay_out(elf_file(elf_bytes), stream, static_cast<uint32_t>(kernel.size()))}};
  if (!o.elf.empty()) outputs.push_back({"--elf", o.elf, std::move(elf_bytes)});
  write_outputs(outputs);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const command c = parse_command_line(argc, argv);
    if (c.action == command::show_help) {
      std::cout << usage_text << "\n" << help_text;
    } else if (c.action == command::show_version) {
      std::cout << "quarn-mkimage " << QUARN_VERSION << "\n";
    } else {
      make_image(c.opts);
    }
    return 0;
  } catch (const usage_error& e) {
    std::cerr << "quarn-mkimage: " << e.what() << "\n" << usage_text;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "quarn-mkimage: " << e.what() << "\n";
    return 1;
  }
}
