// What quarn-mkimage does to the files at the paths it is given: each case
// runs the tool in a directory of fixtures (regular files with their own
// modes, symbolic links, a hard link, device nodes, a FIFO, a directory) and
// checks the exit status, the message and every file left behind. A fixture
// that the case does not name as changed must be exactly as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <optional>

#include "mkimage_runner.h"

namespace fs = std::filesystem;

namespace {

const std::vector<uint8_t> kernel_bytes(1000, 0x5a);
const std::vector<uint8_t> old_bytes(3000, 0xee);  // what stands at an output before the run

// The fixtures every case starts from.
void make_fixtures(const fs::path& d) {
  write_bytes(d / "kernel", kernel_bytes);
  fs::create_hard_link(d / "kernel", d / "kernel-link");
  std::vector<uint8_t> elf_kernel = kernel_bytes;
  std::copy_n(
      "\x7f"
      "ELF",
      4, elf_kernel.begin());
  write_bytes(d / "elf-kernel", elf_kernel);
  for (auto [name, mode] : {std::pair{"old", 0640}, {"read-only", 0444}, {"target", 0600}}) {
    write_bytes(d / name, old_bytes);
    fs::permissions(d / name, static_cast<fs::perms>(mode));
  }
  fs::create_symlink("target", d / "link");
  fs::create_symlink("made-through-link", d / "dangling");
  fs::create_directory(d / "dir");
  fs::create_directory(d / "sub");
  // Device nodes of our own, never the system's: null, zero and full.
  for (auto [name, minor] : {std::pair{"null", 3}, {"zero", 5}, {"full", 7}}) {
    if (mknod((d / name).c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0)
      throw std::runtime_error("mknod");
  }
  if (mkfifo((d / "fifo").c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
}

// What an entry of the directory is: its type, mode, device number, link
// target and bytes.
struct entry_state {
  mode_t mode;
  dev_t rdev;
  std::string link;
  std::vector<uint8_t> bytes;
  bool operator==(const entry_state&) const = default;
};

std::map<std::string, entry_state> snapshot(const fs::path& d) {
  std::map<std::string, entry_state> entries;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(d)) {
    struct stat st;
    if (lstat(e.path().c_str(), &st) != 0) throw std::runtime_error("lstat");
    entry_state s{st.st_mode, S_ISCHR(st.st_mode) ? st.st_rdev : 0, {}, {}};
    if (S_ISLNK(st.st_mode)) s.link = fs::read_symlink(e.path()).string();
    if (S_ISREG(st.st_mode)) s.bytes = read_bytes(e.path());
    entries[e.path().lexically_relative(d).string()] = s;
  }
  return entries;
}

// The image of kernel_bytes, as a plain run writes it to a new file.
const std::vector<uint8_t>& reference_image() {
  static const std::vector<uint8_t> image = [] {
    scratch_directory d;
    write_bytes(d.path() / "kernel", kernel_bytes);
    const mkimage_result r = run_mkimage({"--kernel", "kernel", "-o", "image"}, d.path());
    if (r.status != 0) throw std::runtime_error("quarn-mkimage failed: " + r.output);
    return read_bytes(d.path() / "image");
  }();
  return image;
}

enum class becomes { image, elf, any_image };  // any_image: an image of another kernel

struct change {
  const char* name;
  becomes what;
  int mode;  // permission bits it must have; -1: those of a new file
};

struct file_case {
  const char* name;
  std::vector<std::string> args;  // run in the fixture directory
  int status;
  const char* message;          // part of standard error; "" when it must be empty
  std::vector<change> changes;  // everything else stays as it was
  bool read_fifo = false;       // a reader drains "fifo" while the tool runs
  const char* printed = "";     // part of standard output
};

void PrintTo(const file_case& c, std::ostream* os) { *os << c.name; }

// clang-format off
const file_case file_cases[] = {
    // Outputs: written through what the path names.
    {"new_output", {"--kernel", "kernel", "-o", "image"}, 0, "", {{"image", becomes::image, -1}}},
    {"regular_output_keeps_its_mode", {"--kernel", "kernel", "-o", "old"}, 0, "", {{"old", becomes::image, 0640}}},
    {"read_only_output_is_replaced_and_stays_read_only", {"--kernel", "kernel", "-o", "read-only"}, 0, "",
     {{"read-only", becomes::image, 0444}}},
    {"symbolic_link_output_writes_its_target", {"--kernel", "kernel", "-o", "link"}, 0, "",
     {{"target", becomes::image, 0600}}},
    {"dangling_link_output_creates_its_target", {"--kernel", "kernel", "-o", "dangling"}, 0, "",
     {{"made-through-link", becomes::image, -1}}},
    {"character_device_output_is_written_in_place", {"--kernel", "kernel", "-o", "null", "--elf", "image.elf"}, 0,
     "", {{"image.elf", becomes::elf, -1}}},
    {"fifo_output_is_written_in_place", {"--kernel", "kernel", "-o", "fifo"}, 0, "", {}, true},
    {"failed_device_write_changes_no_file", {"--kernel", "kernel", "-o", "full", "--elf", "old"}, 1,
     "quarn-mkimage: cannot write full: No space left on device", {}},
    {"failed_elf_write_keeps_the_image_there", {"--kernel", "kernel", "-o", "old", "--elf", "missing/image.elf"}, 1,
     "quarn-mkimage: cannot write missing/image.elf: No such file or directory", {}},
    {"directory_output", {"--kernel", "kernel", "-o", "dir"}, 1, "quarn-mkimage: cannot write dir: it is a directory",
     {}},
    // Paths that name the same file.
    {"kernel_as_output", {"--kernel", "kernel", "-o", "kernel"}, 1, "--kernel kernel and -o kernel name the same file",
     {}},
    {"kernel_as_output_through_a_hard_link", {"--kernel", "kernel", "-o", "kernel-link"}, 1,
     "--kernel kernel and -o kernel-link name the same file", {}},
    {"kernel_as_elf", {"--kernel", "kernel", "-o", "image", "--elf", "kernel"}, 1,
     "--kernel kernel and --elf kernel name the same file", {}},
    {"existing_output_as_elf", {"--kernel", "kernel", "-o", "old", "--elf", "./old"}, 1,
     "-o old and --elf ./old name the same file", {}},
    {"existing_output_as_elf_through_a_link", {"--kernel", "kernel", "-o", "link", "--elf", "target"}, 1,
     "-o link and --elf target name the same file", {}},
    {"new_output_as_elf", {"--kernel", "kernel", "-o", "x.img", "--elf", "sub/../x.img"}, 1,
     "-o x.img and --elf sub/../x.img name the same file", {}},
    {"new_output_as_elf_through_a_dangling_link", {"--kernel", "kernel", "-o", "dangling", "--elf", "made-through-link"},
     1, "-o dangling and --elf made-through-link name the same file", {}},
    // Kernels: only a regular file, refused at once otherwise.
    {"directory_kernel", {"--kernel", "dir", "-o", "image"}, 1, "quarn-mkimage: kernel dir is a directory", {}},
    {"fifo_kernel_without_writer", {"--kernel", "fifo", "-o", "image"}, 1, "quarn-mkimage: kernel fifo is a FIFO", {}},
    {"zero_device_kernel", {"--kernel", "zero", "-o", "image"}, 1,
     "quarn-mkimage: kernel zero is a character device", {}},
    {"elf_kernel_is_wrapped_with_a_warning", {"--kernel", "elf-kernel", "-o", "image"}, 0,
     "quarn-mkimage: warning: kernel elf-kernel is an ELF file", {{"image", becomes::any_image, -1}}},
    // Help, version and usage.
    {"help", {"--help"}, 0, "", {}, false, "--zero-fill <bytes>  the size of the kernel's zero-initialised area"},
    {"short_help", {"--kernel", "kernel", "-h", "-o", "image"}, 0, "", {}, false, "-o <image>           the boot image"},
    {"version", {"--version"}, 0, "", {}, false, "quarn-mkimage " QUARN_VERSION "\n"},
    {"usage_error", {"--kernel", "kernel", "-o", "image", "--fast"}, 2,
     "quarn-mkimage: unknown argument '--fast'\nusage: quarn-mkimage --kernel", {}},
};
// clang-format on

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

uint32_t end_word(const std::vector<uint8_t>& image) {
  return image.size() < 0x30
             ? 0
             : image[0x2c] | image[0x2d] << 8 | image[0x2e] << 16 | uint32_t{image[0x2f]} << 24;
}

void expect_change(const change& c, const std::map<std::string, entry_state>& after) {
  SCOPED_TRACE(c.name);
  ASSERT_TRUE(after.count(c.name)) << "not written";
  const entry_state& s = after.at(c.name);
  ASSERT_TRUE(S_ISREG(s.mode)) << std::oct << s.mode;
  EXPECT_EQ(s.mode & 07777, c.mode < 0 ? new_file_mode() : static_cast<mode_t>(c.mode));
  if (c.what == becomes::image) EXPECT_EQ(s.bytes, reference_image());
  if (c.what == becomes::any_image) EXPECT_EQ(end_word(s.bytes), s.bytes.size());
  if (c.what == becomes::elf)
    EXPECT_EQ(std::string(s.bytes.begin(), s.bytes.begin() + std::min<size_t>(4, s.bytes.size())),
              "\x7f"
              "ELF");
}

class mkimage_files : public ::testing::TestWithParam<file_case> {};

TEST_P(mkimage_files, status_message_and_files_left_behind) {
  const file_case& c = GetParam();
  scratch_directory dir;
  make_fixtures(dir.path());
  const std::map<std::string, entry_state> before = snapshot(dir.path());
  const std::vector<uint8_t>& reference = reference_image();

  std::future<std::vector<uint8_t>> fifo_bytes;
  if (c.read_fifo)
    fifo_bytes = std::async(std::launch::async, [&] { return read_bytes(dir.path() / "fifo"); });
  const mkimage_result r = run_mkimage(c.args, dir.path(), std::chrono::seconds(60));
  EXPECT_EQ(r.status, c.status) << r.output;
  if (*c.message == 0) {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("quarn-mkimage: ", 0), 0u) << r.err;
  }
  // An error or a warning is one line; a usage error adds the usage.
  if (c.status == 1 || (c.status == 0 && *c.message != 0))
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  if (*c.printed == 0) {
    EXPECT_EQ(r.out, "");
  } else {
    EXPECT_NE(r.out.find(c.printed), std::string::npos) << r.out;
  }
  if (c.read_fifo) {
    // A tool that never opened the FIFO leaves the reader waiting: a writer
    // of our own that closes at once lets it end with what it got.
    const int release = open((dir.path() / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
    if (release >= 0) close(release);
    EXPECT_EQ(fifo_bytes.get(), reference);
  }

  std::map<std::string, entry_state> after = snapshot(dir.path());
  for (const change& ch : c.changes) {
    expect_change(ch, after);
    after.erase(ch.name);
    std::map<std::string, entry_state>::const_iterator was = before.find(ch.name);
    if (was != before.end()) after[ch.name] = was->second;  // compared above
  }
  for (const auto& [name, state] : before) {
    EXPECT_TRUE(after.count(name) && after.at(name) == state) << name << " changed or went away";
  }
  for (const auto& [name, state] : after) {
    EXPECT_TRUE(before.count(name)) << name << " was left behind";
  }
}

INSTANTIATE_TEST_SUITE_P(cases, mkimage_files, ::testing::ValuesIn(file_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A kernel whose stream could not be addressed by the image's 32-bit fields
// is refused from its size alone, before a byte of it is read.
TEST(mkimage_files, kernel_too_large_for_the_image_is_refused_unread) {
  scratch_directory dir;
  const int fd = open((dir.path() / "huge").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t{0xFFFF0000}),
            0);  // sparse: no disk space, and no memory if read whole
  close(fd);
  const mkimage_result r = run_mkimage({"--kernel", "huge", "-o", "image"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.err.rfind("quarn-mkimage: kernel huge is 4294901760 bytes; an image holds at most ", 0), 0u)
      << r.err;
  EXPECT_FALSE(fs::exists(dir.path() / "image"));
}

}  // namespace
