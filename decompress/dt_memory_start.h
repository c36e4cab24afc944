// Memory-start detection from the flattened device tree the boot loader
// passed. Runs before the global offset table is adjusted and before the
// zero-initialised area is cleared: stack, arguments and pc-relative
// read-only data only. Nothing here writes to the tree.
#pragma once
#include <stdint.h>

#include <libfdt.h>

extern "C" {

// The physical start of RAM, or default_start when the tree does not say.
// A start found in the tree is a multiple of 2 MiB; the default is returned
// as given.
uint32_t dt_memory_start(uint32_t default_start, const void* tree);
}

// A number of `count` big-endian cells: with 2 cells the first is the high
// word; with any other count one cell is read as the low word.
uint64_t read_dt_cells(const fdt32_t* cells, uint32_t count);

// The root node's property `name` as one cell; 1 when the root node or the
// property is missing or the property is shorter than a cell.
uint32_t root_cell_count(const void* tree, const char* name);
