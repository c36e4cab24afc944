// Memory-start detection: the lowest RAM the device tree describes, or the
// caller's default when the default already lies in a memory bank or the
// tree says nothing usable.
//
// Only addresses below 4 GiB count. A usable range in /chosen narrows the
// search to the banks' overlap with it. Every libfdt error counts as absent.
#include "dt_memory_start.h"

#include <string.h>

namespace {

constexpr uint32_t no_start_found = 0xFFFFFFFF;
constexpr uint32_t two_mib_mask = 0x1FFFFF;
// The highest multiple of 2 MiB below 4 GiB.
constexpr uint32_t highest_rounded_start = 0xFFE00000;

// The cells of one (address, size) entry.
struct entry_shape {
  uint32_t address_cells;
  uint32_t size_cells;

  uint32_t cells() const { return address_cells + size_cells; }
};

// [start, end): the start below 4 GiB, the end a 64-bit sum.
struct address_range {
  uint32_t start;
  uint64_t end;
};

// What the walk over the memory banks carries along.
struct bank_search {
  uint32_t default_start;
  bool has_usable_range;
  address_range usable_range;
  uint32_t lowest;
};

bool valid_cell_count(uint32_t count) { return count == 1 || count == 2; }

// A tree libfdt reads safely: 8-byte aligned (libfdt accepts nothing else),
// the right magic, and a structure block that starts on a cell boundary
// (libfdt reads its words as aligned words, which fault on some cores while
// the MMU is off).
bool readable_tree(const void* tree) {
  if (tree == nullptr || (reinterpret_cast<uintptr_t>(tree) & 7) != 0) return false;
  return fdt_magic(tree) == FDT_MAGIC && (fdt_off_dt_struct(tree) & 3) == 0;
}

// Reads the entry at `entry`. False when it describes nothing usable: a size
// of 0, or an address at or above 4 GiB.
bool read_range(const fdt32_t* entry, entry_shape shape, address_range& range) {
  const uint64_t size = read_dt_cells(entry + shape.address_cells, shape.size_cells);
  if (size == 0) return false;
  if (shape.address_cells == 2 && fdt32_ld(entry) != 0) return false;
  range.start = fdt32_ld(entry + shape.address_cells - 1);
  range.end = range.start + size;
  return true;
}

enum class range_lookup { absent, found, unusable };

// The first entry of "quarn,usable-memory-range" in /chosen.
range_lookup find_usable_range(const void* tree, entry_shape shape, address_range& range) {
  const int chosen = fdt_path_offset(tree, "/chosen");
  if (chosen < 0) return range_lookup::absent;
  int length;
  const void* entry = fdt_getprop(tree, chosen, "quarn,usable-memory-range", &length);
  if (entry == nullptr || length < static_cast<int>(4 * shape.cells())) return range_lookup::absent;
  if (!read_range(static_cast<const fdt32_t*>(entry), shape, range)) return range_lookup::unusable;
  return range_lookup::found;
}

// A node whose "device_type" is the string "memory". strcmp reads no more
// bytes than "memory" has, so a value at least that long keeps it inside the
// property.
bool is_memory_node(const void* tree, int node) {
  int length;
  const void* type = fdt_getprop(tree, node, "device_type", &length);
  return type != nullptr && length >= static_cast<int>(sizeof "memory") &&
         strcmp(static_cast<const char*>(type), "memory") == 0;
}

// The memory node's entries: "quarn,usable-memory" when the node has it,
// otherwise "reg"; null when it has neither. cell_count := the whole cells.
const fdt32_t* bank_entries(const void* tree, int node, uint32_t& cell_count) {
  int length;
  const void* cells = fdt_getprop(tree, node, "quarn,usable-memory", &length);
  if (cells == nullptr) cells = fdt_getprop(tree, node, "reg", &length);
  if (cells == nullptr) return nullptr;
  cell_count = static_cast<uint32_t>(length) / 4;
  return static_cast<const fdt32_t*>(cells);
}

// Takes one bank into account. True when the search is over because, with
// no usable range, the bank holds the default start.
bool take_bank(bank_search& search, address_range bank) {
  if (search.has_usable_range) {
    const uint64_t candidate =
        bank.start > search.usable_range.start ? bank.start : search.usable_range.start;
    const uint64_t limit = bank.end < search.usable_range.end ? bank.end : search.usable_range.end;
    if (candidate < limit && candidate < search.lowest)
      search.lowest = static_cast<uint32_t>(candidate);
    return false;
  }
  if (bank.start <= search.default_start && search.default_start < bank.end) return true;
  if (bank.start < search.lowest) search.lowest = bank.start;
  return false;
}

// Takes every entry of a memory node into account, in order. True as
// take_bank says.
bool take_memory_node(const void* tree, int node, entry_shape shape, bank_search& search) {
  uint32_t cell_count;
  const fdt32_t* cells = bank_entries(tree, node, cell_count);
  if (cells == nullptr) return false;
  for (uint32_t i = 0; i + shape.cells() <= cell_count; i += shape.cells()) {
    address_range bank;
    if (read_range(cells + i, shape, bank) && take_bank(search, bank)) return true;
  }
  return false;
}

// The lowest start rounded up to 2 MiB. Finding none keeps the default, and
// so does a start above the last 2 MiB boundary below 4 GiB, where rounding
// up would wrap to 0, an address no bank holds.
uint32_t rounded_start(uint32_t lowest, uint32_t default_start) {
  if (lowest == no_start_found || lowest > highest_rounded_start) return default_start;
  return ((lowest - 1) | two_mib_mask) + 1;
}

}  // namespace

uint64_t read_dt_cells(const fdt32_t* cells, uint32_t count) {
  if (count == 2) return (static_cast<uint64_t>(fdt32_ld(cells)) << 32) | fdt32_ld(cells + 1);
  return fdt32_ld(cells);
}

uint32_t root_cell_count(const void* tree, const char* name) {
  const int root = fdt_path_offset(tree, "/");
  if (root < 0) return 1;
  int length;
  const void* cell = fdt_getprop(tree, root, name, &length);
  if (cell == nullptr || length < 4) return 1;
  return fdt32_ld(static_cast<const fdt32_t*>(cell));
}

extern "C" uint32_t dt_memory_start(uint32_t default_start, const void* tree) {
  if (!readable_tree(tree)) return default_start;

  const entry_shape shape{root_cell_count(tree, "#address-cells"),
                          root_cell_count(tree, "#size-cells")};
  if (!valid_cell_count(shape.address_cells) || !valid_cell_count(shape.size_cells)) {
    return default_start;
  }

  bank_search search{default_start, false, {}, no_start_found};
  const range_lookup usable = find_usable_range(tree, shape, search.usable_range);
  if (usable == range_lookup::unusable) return default_start;
  search.has_usable_range = usable == range_lookup::found;

  int node = fdt_next_node(tree, -1, nullptr);
  if (node < 0) return default_start;
  for (; node >= 0; node = fdt_next_node(tree, node, nullptr)) {
    if (is_memory_node(tree, node) && take_memory_node(tree, node, shape, search)) {
      return default_start;
    }
  }
  return rounded_start(search.lowest, default_start);
}
