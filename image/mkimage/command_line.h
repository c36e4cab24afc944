// quarn-mkimage's command line: options, usage and help text.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

struct options {
  std::string kernel;
  std::string output;
  std::string elf;  // empty: no ELF kept
  uint32_t zero_fill = 0;
};

// What the command line asks for: an image, or the help or version text.
struct command {
  enum { make_image, show_help, show_version } action = make_image;
  options opts;
};

// A command line that does not say what to do; main prints the usage after
// the message.
class usage_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws usage_error, or std::runtime_error for a bad --zero-fill value.
command parse_command_line(int argc, char** argv);

extern const char usage_text[];
extern const char help_text[];
