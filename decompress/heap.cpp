#include "heap.h"

uintptr_t heap_limit;
uintptr_t heap_start;
int32_t heap_live_count;
uintptr_t heap_top;

extern "C" {

void* heap_alloc(int32_t size) {
  if (size < 0) return nullptr;
  const uintptr_t start = heap_top != 0 ? heap_top : heap_start;
  const uintptr_t block = (start + 7) & ~uintptr_t{7};
  // A block that would end past the top of the address space is refused
  // whatever the limit; heap_top goes to the top, so later requests fail too.
  if (block < start || static_cast<uintptr_t>(size) > UINTPTR_MAX - block) {
    heap_top = UINTPTR_MAX;
    return nullptr;
  }
  heap_top = block + static_cast<uintptr_t>(size);
  // A heap_limit of 0 wraps to the largest address and admits every request.
  // A failed request leaves heap_top where it is, so later ones fail too.
  if (heap_top > heap_limit - 1) return nullptr;
  ++heap_live_count;
  return reinterpret_cast<void*>(block);
}

void heap_release(void*) {
  if (--heap_live_count == 0) heap_top = heap_start;
}
}
