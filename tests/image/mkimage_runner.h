// Runs quarn-mkimage from the tests and reads what it wrote.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct mkimage_result {
  int status;          // exit status; 0 on success, -1 when it did not exit
  std::string out;     // what it printed on standard output
  std::string err;     // ... and on standard error
  std::string output;  // both, standard output first
};

// Runs the tool with the arguments, in the directory dir when one is given;
// a run still going after the time limit is killed (status -1).
mkimage_result run_mkimage(const std::vector<std::string>& args,
                           const std::filesystem::path& dir = {},
                           std::chrono::seconds limit = std::chrono::seconds(240));

std::vector<uint8_t> read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// A fresh directory under the system's temporary directory, removed at exit
// of the scope.
class scratch_directory {
 public:
  scratch_directory();
  ~scratch_directory();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
