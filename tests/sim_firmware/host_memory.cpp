/*
 * Maps host pages at fixed addresses to serve as simulated RAM and controls which of them
 * AddressSanitizer lets the program touch. A host_mapping owns its range: the constructor maps it
 * and poisons it whole, and the destructor undoes both. In between, poison and unpoison change the
 * marks on parts of it.
 */
#include "tests/sim_firmware/host_memory.h"

#include <sys/mman.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARN_SIM_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__, while Clang answers through __has_feature. Should both apply,
// the repeated identical definition is allowed.
#define QUARN_SIM_ASAN 1
#endif
#ifdef QUARN_SIM_ASAN
#include <sanitizer/asan_interface.h>
#endif

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace sim {

namespace {

std::string hex(uint64_t value) {
  char text[32];
  snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

host_mapping::host_mapping(uint64_t start, uint64_t bytes) : start_(start), bytes_(bytes) {
  if (start < backed_ram_lowest || bytes > backed_ram_end - start || start % 4096 != 0 ||
      bytes % 4096 != 0) {
    throw std::runtime_error("simulated RAM at " + hex(start) + ", " + hex(bytes) +
                             " bytes: must be whole pages inside [" + hex(backed_ram_lowest) +
                             ", " + hex(backed_ram_end) + ")");
  }
  void* wanted = reinterpret_cast<void*>(static_cast<uintptr_t>(start));
  void* got = mmap(wanted, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  // A kernel that does not know MAP_FIXED_NOREPLACE takes the address as a mere hint and may map
  // elsewhere, so such a mapping is undone before the throw.
  if (got != wanted) {
    if (got != MAP_FAILED) munmap(got, bytes);
    throw std::runtime_error("cannot map simulated RAM at " + hex(start) +
                             " (is another machine alive?)");
  }
  poison(start, bytes);
}

host_mapping::host_mapping(host_mapping&& other) noexcept
    : start_(other.start_), bytes_(other.bytes_) {
  // A size of 0 marks a moved-from mapping; the destructor skips it, so the pages are unmapped
  // once.
  other.bytes_ = 0;
}

host_mapping::~host_mapping() {
  if (bytes_ == 0) return;
  // The marks go by address, so they are lifted before the range returns to the host, which may
  // map something else there.
  unpoison(start_, bytes_);
  munmap(reinterpret_cast<void*>(static_cast<uintptr_t>(start_)), bytes_);
}

void poison(uint64_t start, uint64_t bytes) {
#ifdef QUARN_SIM_ASAN
  ASAN_POISON_MEMORY_REGION(reinterpret_cast<void*>(static_cast<uintptr_t>(start)), bytes);
#else
  (void)start;
  (void)bytes;
#endif
}

void unpoison(uint64_t start, uint64_t bytes) {
#ifdef QUARN_SIM_ASAN
  ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(static_cast<uintptr_t>(start)), bytes);
#else
  (void)start;
  (void)bytes;
#endif
}

}  // namespace sim
