/*
 * Puts finished byte buffers at the paths the user named, in two phases. Constructing a
 * staged_output resolves links, classifies the target and, for a regular or new file, writes a
 * complete temporary file beside it; only when every output is staged does write_outputs touch the
 * targets. check_distinct is a separate test, to be made before any work, that no two paths lead
 * to the same file.
 */
#include "output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

constexpr int max_link_depth = 40;

[[noreturn]] void cannot_write(const std::string& path, const std::string& why) {
  throw std::runtime_error("cannot write " + path + ": " + why);
}

// The path that a chain of symbolic links ends at (the path itself when it is
// none); the end need not exist.
fs::path follow_links(const std::string& path) {
  fs::path at = path;
  // Each round returns or follows one link, so a cycle runs out of rounds and is reported as
  // ELOOP.
  for (int depth = 0; depth < max_link_depth; ++depth) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::error_code ec;
    const fs::path target = fs::read_symlink(at, ec);
    if (ec) cannot_write(path, ec.message());
    // A relative target counts from the link's own directory: /a/b pointing to c gives /a/c.
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  cannot_write(path, std::strerror(ELOOP));
}

void write_all(int fd, const std::vector<uint8_t>& bytes, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 is treated as a failure, since retrying it could loop for ever.
    if (n <= 0) cannot_write(path, n < 0 ? std::strerror(errno) : "nothing written");
    done += static_cast<size_t>(n);
  }
}

mode_t new_file_mode() {
  // The mask can only be read by setting it, so it is cleared and put back at once. A mask of 022
  // gives 0644, the mode a newly created file would normally have.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// One output on its way to its path: a temporary file beside a regular
// target, or the device or FIFO to be written in place.
class staged_output {
 public:
  explicit staged_output(const output_file& out) : out_(out), target_(follow_links(out.path)) {
    struct stat st;
    if (stat(target_.c_str(), &st) != 0) {
      // Only a missing target means a new file; another error, such as a directory without search
      // permission, is reported.
      if (errno != ENOENT) cannot_write(out.path, std::strerror(errno));
      stage(new_file_mode());
    } else if (S_ISREG(st.st_mode)) {
      // 07777 keeps the permission, set-id and sticky bits and drops the file type.
      stage(st.st_mode & 07777);
    } else if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
      in_place_ = true;
    } else {
      cannot_write(out.path, S_ISDIR(st.st_mode) ? "it is a directory"
                                                 : "it is not a regular file, "
                                                   "character device or FIFO");
    }
  }
  ~staged_output() {
    // A non-empty temporary_ means the staged file was not renamed, as when another output failed,
    // so it is removed.
    if (!temporary_.empty()) unlink(temporary_.c_str());
  }
  staged_output(const staged_output&) = delete;
  staged_output& operator=(const staged_output&) = delete;

  bool in_place() const { return in_place_; }

  void write_in_place() const {
    // There is no O_CREAT, as the target was found to exist. Opening a FIFO here waits until a
    // reader has it open.
    const int fd = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) cannot_write(out_.path, std::strerror(errno));
    try {
      write_all(fd, out_.bytes, out_.path);
    } catch (...) {
      close(fd);
      throw;
    }
    // Some write errors surface only at close, so its result counts as well.
    if (close(fd) != 0) cannot_write(out_.path, std::strerror(errno));
  }

  void rename_into_place() {
    if (rename(temporary_.c_str(), target_.c_str()) != 0)
      cannot_write(out_.path, std::strerror(errno));
    // Clearing the name tells the destructor that there is nothing left to unlink.
    temporary_.clear();
  }

 private:
  void stage(mode_t mode) {
    // The temporary file shares the target's directory because rename cannot cross file systems.
    // For /x/image the pattern is /x/.image.XXXXXX.
    std::string pattern =
        (target_.parent_path() / ("." + target_.filename().string() + ".XXXXXX")).string();
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) cannot_write(out_.path, std::strerror(errno));
    temporary_ = pattern;
    try {
      write_all(fd, out_.bytes, out_.path);
      // mkostemp creates the file with mode 0600, so the wanted mode is set explicitly. It is set
      // after the writing, which can clear set-id bits, and fsync gets the contents to storage
      // before the rename exposes them.
      if (fchmod(fd, mode) != 0 || fsync(fd) != 0) cannot_write(out_.path, std::strerror(errno));
    } catch (...) {
      close(fd);
      throw;
    }
    if (close(fd) != 0) cannot_write(out_.path, std::strerror(errno));
  }

  // Held by reference: the output_file must outlive this object.
  const output_file& out_;
  fs::path target_;
  std::string temporary_;
  bool in_place_ = false;
};

// What a path names: device and inode when the file exists, otherwise the
// absolute path with every link and ".." resolved.
struct identity {
  bool exists;
  dev_t device;
  ino_t inode;
  fs::path path;

  bool operator==(const identity& other) const {
    if (exists != other.exists) return false;
    return exists ? device == other.device && inode == other.inode : path == other.path;
  }
};

identity identify(const std::string& path) {
  struct stat st;
  // stat follows links, so hard links and symbolic links to one file give equal identities.
  if (stat(path.c_str(), &st) == 0) return {true, st.st_dev, st.st_ino, {}};
  std::error_code ec;
  // follow_links comes first so that a dangling link and the missing file it points to compare
  // equal. If resolving fails, the path is only normalised as text.
  fs::path resolved = fs::weakly_canonical(fs::absolute(follow_links(path)), ec);
  return {false, 0, 0, ec ? fs::absolute(path).lexically_normal() : resolved};
}

}  // namespace

void write_outputs(const std::vector<output_file>& outputs) {
  std::vector<std::unique_ptr<staged_output>> staged;
  // The constructor does the staging, so a throw here comes before any target has been changed.
  for (const output_file& out : outputs) staged.push_back(std::make_unique<staged_output>(out));
  // Writes in place can fail halfway (a full device, a reader that goes
  // away) and cannot be undone, renames within one directory hardly fail:
  // the former go first.
  for (const auto& s : staged) {
    if (s->in_place()) s->write_in_place();
  }
  for (const auto& s : staged) {
    if (!s->in_place()) s->rename_into_place();
  }
}

void check_distinct(const std::vector<named_path>& paths) {
  std::vector<identity> identities;
  for (const named_path& p : paths) identities.push_back(identify(p.path));
  for (size_t i = 0; i < paths.size(); ++i) {
    // Starting at i + 1 compares each pair once and no path with itself.
    for (size_t j = i + 1; j < paths.size(); ++j) {
      if (identities[i] == identities[j]) {
        throw std::runtime_error(paths[i].option + " " + paths[i].path + " and " + paths[j].option +
                                 " " + paths[j].path + " name the same file");
      }
    }
  }
}
