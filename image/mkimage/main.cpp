// quarn-mkimage: the build step that turns a kernel into a Quarn boot image.
//
//   quarn-mkimage --kernel <kernel file> [--zero-fill <bytes>] -o <image> [--elf <file>]
//
// It compresses the kernel, links the image's code around a gap of the
// payload's size (the linker fills in every header field from the layout),
// writes the payload into the gap and stores the file. --elf keeps the
// linked ELF, with symbols and relocations, for inspection and tests.
// On any error nothing is written.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "compress_kernel.h"
#include "elf_file.h"
#include "link_image.h"
#include "mkimage_config.h"

namespace fs = std::filesystem;

namespace {

struct options {
  std::string kernel;
  std::string output;
  std::string elf;
  uint32_t zero_fill = 0;
};

[[noreturn]] void usage_error(const std::string& message) {
  throw std::runtime_error(message +
                           "\nusage: quarn-mkimage --kernel <kernel file> [--zero-fill <bytes>] -o "
                           "<image> [--elf <file>]");
}

// A byte count: decimal, or hexadecimal with 0x; it must fit 32 bits.
uint32_t parse_byte_count(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const unsigned long long value = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || *end != 0 ||
      errno == ERANGE || value > UINT32_MAX) {
    throw std::runtime_error("--zero-fill needs a number of bytes, not '" + text + "'");
  }
  return static_cast<uint32_t>(value);
}

options parse_options(int argc, char** argv) {
  options o;
  bool have_kernel = false, have_output = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--kernel") {
      o.kernel = value();
      have_kernel = true;
    } else if (arg == "-o") {
      o.output = value();
      have_output = true;
    } else if (arg == "--zero-fill") {
      o.zero_fill = parse_byte_count(value());
    } else if (arg == "--elf") {
      o.elf = value();
    } else {
      usage_error("unknown argument '" + arg + "'");
    }
  }
  if (!have_kernel) usage_error("no kernel given");
  if (!have_output) usage_error("no output given");
  return o;
}

std::vector<uint8_t> read_file(const std::string& path, const std::string& what) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) throw std::runtime_error(what + " " + path + " is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + what + " " + path + ": " + std::strerror(errno));
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + what + " " + path);
  return bytes;
}

// Writes next to the target, then renames: the target is either complete or
// untouched.
void write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string temporary = path + ".tmp." + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      fs::remove(temporary);
      throw std::runtime_error("cannot write " + path);
    }
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) {
    fs::remove(temporary);
    throw std::runtime_error("cannot write " + path + ": " + ec.message());
  }
}

class temporary_directory {
 public:
  temporary_directory() {
    std::string pattern = (fs::temp_directory_path() / "quarn-mkimage.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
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

void put_le32(std::vector<uint8_t>& image, uint32_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) image[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The file image of the linked ELF: every segment at its address, the XZ
// stream at payload_start and payload_size_word right after it.
std::vector<uint8_t> lay_out(const elf_file& elf, const std::vector<uint8_t>& stream,
                             uint32_t kernel_size) {
  const uint32_t end = elf.required_symbol("image_end");
  const uint32_t payload = elf.required_symbol("payload_start");
  std::vector<uint8_t> image(end, 0);
  for (const elf_segment& s : elf.segments()) {
    if (s.file_size == 0) continue;
    if (s.address > end || s.file_size > end - s.address)
      throw std::runtime_error("a linked segment lies beyond the image's end");
    std::copy(s.data, s.data + s.file_size, image.begin() + s.address);
  }
  std::copy(stream.begin(), stream.end(), image.begin() + payload);
  put_le32(image, payload + static_cast<uint32_t>(stream.size()), kernel_size);
  return image;
}

void make_image(const options& o) {
  const std::vector<uint8_t> kernel = read_file(o.kernel, "kernel");
  if (kernel.empty()) throw std::runtime_error("kernel " + o.kernel + " is empty");
  if (kernel.size() > UINT32_MAX) throw std::runtime_error("kernel " + o.kernel + " is larger than 4 GiB");

  const std::vector<uint8_t> stream = compress_kernel(kernel);
  const temporary_directory work;
  const std::string elf_path = (work.path() / "image.elf").string();
  link_image({QUARN_LINKER, QUARN_LINKER_SCRIPT, QUARN_IMAGE_ARCHIVE},
             static_cast<uint32_t>(stream.size() + 4), o.zero_fill, elf_path);

  const elf_file elf(read_file(elf_path, "linked image"));
  const std::vector<uint8_t> image = lay_out(elf, stream, static_cast<uint32_t>(kernel.size()));
  write_file_atomically(o.output, image);
  if (o.elf.empty()) return;
  try {
    write_file_atomically(o.elf, read_file(elf_path, "linked image"));
  } catch (...) {
    fs::remove(o.output);
    throw;
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    make_image(parse_options(argc, argv));
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "quarn-mkimage: " << e.what() << "\n";
    return 1;
  }
}
