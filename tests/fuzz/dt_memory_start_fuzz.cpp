// Memory-start detection over arbitrary bytes as a device tree: the first
// four bytes are the default start, the rest is the tree. It must not crash,
// read outside the tree or write to it, and must return the default or a
// multiple of 2 MiB.
#include "decompress/dt_memory_start.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The tree as the boot loader would hand it over: at least a header, and
// its total size the size of the memory it lies in. A total size that the
// bytes cannot back is replaced by the size of the bytes.
std::vector<uint8_t> as_tree(const uint8_t* data, size_t size) {
  std::vector<uint8_t> tree(data, data + size);
  if (tree.size() < sizeof(fdt_header)) tree.resize(sizeof(fdt_header));
  const uint32_t claimed = fdt_totalsize(tree.data());
  if (claimed >= sizeof(fdt_header) && claimed <= tree.size()) {
    tree.resize(claimed);
  } else {
    fdt_set_totalsize(tree.data(), static_cast<uint32_t>(tree.size()));
  }
  return tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t default_start;
  std::memcpy(&default_start, data, 4);
  const std::vector<uint8_t> tree = as_tree(data + 4, size - 4);

  // A heap block of exactly the tree's size, so that a read past its end
  // is caught; new[] aligns it to at least 8 bytes.
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[tree.size()]);
  std::memcpy(buffer.get(), tree.data(), tree.size());

  const uint32_t start = dt_memory_start(default_start, buffer.get());
  if (start != default_start && (start & 0x1FFFFF) != 0) std::abort();
  if (std::memcmp(buffer.get(), tree.data(), tree.size()) != 0) std::abort();
  return 0;
}
