// Writing the image (and the linked ELF) through the paths the user named.
//
// A regular file, or a path where nothing stands yet, is replaced atomically:
// the bytes go to a temporary file in the same directory, which takes the
// mode bits of the file it replaces and is renamed over it. A symbolic link
// is followed and its target written. A character device or a FIFO is opened
// and written in place, never replaced. All files are written first and put
// in place only once every one of them was written, so that a failure leaves
// every file at the named paths as it was.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct output_file {
  std::string option;  // "-o" or "--elf", for messages
  std::string path;
  std::vector<uint8_t> bytes;
};

// Throws std::runtime_error, naming the path, when one cannot be written.
void write_outputs(const std::vector<output_file>& outputs);

struct named_path {
  std::string option;  // "--kernel", "-o", "--elf"
  std::string path;
};

// Throws std::runtime_error when two of the paths name the same file:
// compared by device and inode where the file exists, by the resolved path
// where it does not yet.
void check_distinct(const std::vector<named_path>& paths);
