// Runs quarn-mkimage from the tests and reads what it wrote.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct mkimage_result {
  int status;          // exit status; 0 on success
  std::string output;  // what it printed
};

mkimage_result run_mkimage(const std::vector<std::string>& args);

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
