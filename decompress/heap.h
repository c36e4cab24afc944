// The decompression heap: a bump allocator over [heap_start, heap_limit)
// from which the XZ decoder takes its state. Blocks are 8-byte aligned and
// handed out upward; memory comes back only as a whole, once every block has
// been released.
#pragma once
#include <stdint.h>

// In the zero-initialised area, reached through the global offset table.
extern uintptr_t heap_limit;     // end of the heap (exclusive); 0: no limit
extern uintptr_t heap_start;     // first byte of the heap
extern int32_t heap_live_count;  // blocks handed out and not released
extern uintptr_t heap_top;       // next free byte; 0 until the first allocation

extern "C" {
void* heap_alloc(int32_t size);
void heap_release(void* block);
}
