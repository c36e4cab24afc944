/*
 * Loads a whole kernel into memory and recognises the ELF magic. The file is opened once and its
 * type and size are taken from that descriptor, so the checks apply to the very file that is then
 * read. A file that is not regular, is empty or exceeds the limit is refused before the buffer is
 * allocated.
 */
#include "kernel_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// What a file that is not a regular one is, for the message.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

class file_descriptor {
 public:
  explicit file_descriptor(int fd) : fd_(fd) {}
  ~file_descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time.
  file_descriptor(const file_descriptor&) = delete;
  file_descriptor& operator=(const file_descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::vector<uint8_t> read_kernel(const std::string& path, uint64_t max_bytes) {
  const std::string what = "kernel " + path;
  // O_NONBLOCK: opening a FIFO with no writer returns at once, so that the
  // check below can refuse it instead of waiting for ever.
  const file_descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) throw std::runtime_error("cannot read " + what + ": " + std::strerror(errno));
  struct stat st;
  if (fstat(fd.get(), &st) != 0)
    throw std::runtime_error("cannot read " + what + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) {
    throw std::runtime_error(what + " is " + kind_of(st.st_mode) + ", not a regular file");
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size == 0) throw std::runtime_error(what + " is empty");
  if (size > max_bytes) {
    throw std::runtime_error(what + " is " + std::to_string(size) +
                             " bytes; an image holds at most " + std::to_string(max_bytes));
  }

  std::vector<uint8_t> bytes(size);
  size_t done = 0;
  while (done < bytes.size()) {
    // read may return fewer bytes than asked for, so done advances by what arrived. For a size of
    // 10, reads of 6 and 4 finish the loop, while 6 and then 0 mean the file shrank. Bytes
    // appended after fstat are left out, as the buffer keeps the earlier size.
    const ssize_t n = read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("cannot read " + what + ": " + std::strerror(errno));
    if (n == 0) throw std::runtime_error(what + " became shorter while it was read");
    done += static_cast<size_t>(n);
  }
  return bytes;
}

bool is_elf(const std::vector<uint8_t>& bytes) {
  static const uint8_t magic[] = {0x7f, 'E', 'L', 'F'};
  // The length test comes first, so that memcmp never reads past a file shorter than four bytes.
  return bytes.size() >= sizeof magic && std::memcmp(bytes.data(), magic, sizeof magic) == 0;
}
