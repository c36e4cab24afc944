/*
 * Turns the arguments of quarn-mkimage into a command record and holds the usage and help texts.
 * One pass over the arguments fills in the options, with each value taken from the argument after
 * its option. Help and version requests end the pass at once; otherwise a kernel and an output
 * must have been named by the end. Bad input is reported by exceptions, so a returned command is
 * complete.
 */
#include "command_line.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

const char usage_text[] =
    "usage: quarn-mkimage --kernel <kernel file> [--zero-fill <bytes>] -o <image> [--elf <file>]\n"
    "       quarn-mkimage --help | --version\n";

const char help_text[] =
    "Makes a Quarn boot image: compresses the kernel into one XZ stream and links\n"
    "the boot wrapper, decompressor and EFI stub around it. A boot loader enters\n"
    "the image at its first byte, UEFI firmware starts it as an EFI application;\n"
    "either way it unpacks the kernel and enters it at the kernel's first byte.\n"
    "\n"
    "  --kernel <file>      the kernel: a raw binary (not an ELF file; llvm-objcopy\n"
    "                       -O binary makes one), entered at its first byte\n"
    "  --zero-fill <bytes>  the size of the kernel's zero-initialised area beyond\n"
    "                       its image, recorded in the boot size table (decimal or\n"
    "                       0x hexadecimal; default 0)\n"
    "  -o <image>           the boot image to write\n"
    "  --elf <file>         also keep the linked ELF, with symbols and relocations\n"
    "  -h, --help           print this help and exit\n"
    "  --version            print the version and exit\n"
    "\n"
    "A regular output file is replaced atomically and keeps its mode bits; a\n"
    "symbolic link is followed; a character device or FIFO is written in place.\n"
    "On any error no file is changed.\n";

namespace {

// A byte count: decimal, or hexadecimal with 0x; it must fit 32 bits.
uint32_t parse_byte_count(const std::string& text) {
  // strtoull sets errno on overflow but does not clear it on success, so a leftover ERANGE would
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  // Base 10 is explicit, so "010" means ten, not octal eight. A bare "0x" is too short to count as
  // hexadecimal; it parses as decimal, stops at the 'x' and is refused below.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const unsigned long long value = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
  // Requiring a leading digit shuts out the blanks and signs that strtoull accepts; "-1" would
  // otherwise wrap to a huge value. The *end test refuses trailing text such as "12k".
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || *end != 0 ||
      errno == ERANGE || value > UINT32_MAX) {
    throw std::runtime_error("--zero-fill needs a number of bytes, not '" + text + "'");
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

command parse_command_line(int argc, char** argv) {
  command c;
  options& o = c.opts;
  bool have_kernel = false, have_output = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw usage_error(arg + " needs a value");
      // Advancing i here makes the loop step over the value. The value is taken as it stands, so
      // "--kernel --elf" names a kernel file "--elf".
      return argv[++i];
    };
    auto file_name = [&]() -> std::string {
      std::string name = value();
      if (name.empty()) throw usage_error(arg + " needs a file name");
      return name;
    };
    if (arg == "-h" || arg == "--help") {
      // Returns before the checks for a kernel and an output, so help works without them.
      // Arguments after it are not looked at, but an error before it still throws.
      c.action = command::show_help;
      return c;
    } else if (arg == "--version") {
      c.action = command::show_version;
      return c;
    } else if (arg == "--kernel") {
      // A repeated option overwrites the earlier value, so the last one counts.
      o.kernel = file_name();
      have_kernel = true;
    } else if (arg == "-o") {
      o.output = file_name();
      have_output = true;
    } else if (arg == "--zero-fill") {
      o.zero_fill = parse_byte_count(value());
    } else if (arg == "--elf") {
      o.elf = file_name();
    } else {
      throw usage_error("unknown argument '" + arg + "'");
    }
  }
  // Checked only after the loop, so the options may come in any order.
  if (!have_kernel) throw usage_error("no kernel given");
  if (!have_output) throw usage_error("no output given");
  return c;
}
