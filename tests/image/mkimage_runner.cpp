/*
 * Runs the tool as a child process with both output streams sent to unnamed temporary files, then
 * turns its wait status and those files into one result. Files let the parent simply poll for the
 * end: a child that prints a lot cannot block as it could on a full pipe. The byte and directory
 * helpers throw on failure.
 */
#include "mkimage_runner.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// The whole content of an unnamed temporary file.
std::string contents(FILE* file) {
  std::string text;
  // The child wrote through a duplicate of this descriptor, which shares its file offset, so
  // reading must first go back to the start.
  rewind(file);
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
  fclose(file);
  return text;
}

}  // namespace

mkimage_result run_mkimage(const std::vector<std::string>& args, const fs::path& dir,
                           std::chrono::seconds limit) {
  FILE* out = tmpfile();
  FILE* err = tmpfile();
  if (out == nullptr || err == nullptr) throw std::runtime_error("cannot make temporary files");
  std::vector<std::string> words = {QUARN_MKIMAGE_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of words, which must stay unmodified until the exec.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("cannot run quarn-mkimage");
  if (pid == 0) {
    if ((!dir.empty() && chdir(dir.c_str()) != 0) || dup2(fileno(out), 1) < 0 ||
        dup2(fileno(err), 2) < 0)
      _exit(127);
    execv(argv[0], argv.data());
    // _exit skips the stdio buffers copied from the parent, which exit would flush a second time.
    _exit(127);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child and refreshes status, which then reports a signal and so gives -1.
      waitpid(pid, &status, 0);
      break;
    }
    usleep(10000);
  }
  mkimage_result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, contents(out), contents(err), ""};
  r.output = r.out + r.err;
  return r;
}

std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

scratch_directory::scratch_directory() {
  std::string pattern = (fs::temp_directory_path() / "quarn-test.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

scratch_directory::~scratch_directory() {
  // With an error code remove_all reports failure without throwing a filesystem error out of the
  // destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}
