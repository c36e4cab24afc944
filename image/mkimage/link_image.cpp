/*
 * Locates the linker script and archive relative to the running program, and runs the linker as a
 * child process to produce the image ELF. link_image turns those paths and two sizes into an
 * argument list, spawns the linker and waits for it to exit. The sizes reach the linker script as
 * symbols defined on the command line.
 */
#include "link_image.h"

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <stdexcept>

#include "mkimage_config.h"

extern char** environ;

namespace fs = std::filesystem;

link_inputs installed_link_inputs() {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find the quarn-mkimage program: " + ec.message());
  const fs::path inputs = program.parent_path() / QUARN_IMAGE_INPUTS;
  link_inputs found{QUARN_LINKER, (inputs / "image.ld").string(),
                    (inputs / "libquarn_image.a").string()};
  for (const std::string& file : {found.linker_script, found.archive}) {
    // With ec passed, a failed lookup returns false, so a missing file gets this message instead
    // of a filesystem exception.
    if (!fs::is_regular_file(file, ec)) {
      throw std::runtime_error("cannot find " + file + " (installed with quarn-mkimage)");
    }
  }
  return found;
}

void link_image(const link_inputs& inputs, uint32_t payload_bytes, uint32_t zero_fill_bytes,
                const std::string& elf_path) {
  std::vector<std::string> args = {
      inputs.linker,
      "-static",
      "--gc-sections",
      "--emit-relocs",            // kept in the ELF for the link checks; the image itself has none
      "--orphan-handling=error",  // a section the script does not name would move the image's end
      "-T",
      inputs.linker_script,
      "--defsym=kernel_payload_bytes=" + std::to_string(payload_bytes),
      "--defsym=kernel_zero_fill_bytes=" + std::to_string(zero_fill_bytes),
      "-o",
      elf_path,
      "--whole-archive",
      inputs.archive,
      "--no-whole-archive",
  };
  std::vector<char*> argv;
  // argv borrows the buffers of the strings in args, so args must stay unchanged until the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Spawned directly, never through a shell: no argument is reinterpreted.
  pid_t pid;
  // posix_spawn does not search PATH, so inputs.linker has to be a path to the program.
  if (posix_spawn(&pid, inputs.linker.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot run the linker " + inputs.linker);
  }
  int status = 0;
  // The exit code means something only after a normal exit; a linker killed by a signal also
  // counts as failed.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("linking the image failed");
  }
}
