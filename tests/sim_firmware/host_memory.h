// Host memory for the simulated RAM. It is mapped at its simulated physical
// address, so that an address the stub keeps in 32 bits is a valid pointer on
// the host as well. Under AddressSanitizer, memory that nobody has allocated
// is poisoned: the stub touching it is reported at once.
#ifndef QUARN_SIM_HOST_MEMORY_H
#define QUARN_SIM_HOST_MEMORY_H

#include <cstdint>

namespace sim {

// Where simulated RAM may lie: low host addresses that neither the test
// program nor the sanitizers' shadow memory use.
inline constexpr uint64_t backed_ram_lowest = 0x10000000;
inline constexpr uint64_t backed_ram_end = 0x70000000;

class host_mapping {
 public:
  // Throws std::runtime_error when the range is outside the window above or
  // cannot be mapped.
  host_mapping(uint64_t start, uint64_t bytes);
  ~host_mapping();
  host_mapping(host_mapping&& other) noexcept;
  host_mapping(const host_mapping&) = delete;
  host_mapping& operator=(const host_mapping&) = delete;
  host_mapping& operator=(host_mapping&&) = delete;

 private:
  uint64_t start_;
  uint64_t bytes_;
};

// Mark host memory as not (or again) usable by the code under test. No effect
// without AddressSanitizer.
void poison(uint64_t start, uint64_t bytes);
void unpoison(uint64_t start, uint64_t bytes);

}  // namespace sim

#endif
