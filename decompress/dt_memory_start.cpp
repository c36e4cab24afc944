#include "dt_memory_start.h"

extern "C" uint32_t dt_memory_start(uint32_t default_start, const void*) {
  return default_start;
}
