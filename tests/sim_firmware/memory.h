// Simulated physical memory: the memory map, and the page and pool
// allocators of the boot services, with an account of every allocation.
//
// The map is a list of regions in the firmware's order (not necessarily by
// address). An allocation takes whole pages from the top of the highest
// conventional region that fits (below 4 GiB, as on a 32-bit firmware) and
// splits that region; pieces of a change merge with equal neighbours, so
// freeing restores the map. Every change advances the map key.
//
// Backed regions are host memory at their physical address; the code under
// test may touch only what is allocated there. Pool blocks always come from
// backed memory, one block per run of pages, filled with 0xAF.
#ifndef QUARN_SIM_MEMORY_H
#define QUARN_SIM_MEMORY_H

#include <cstdint>
#include <vector>

#include "efi_memory.h"
#include "efi_types.h"
#include "tests/sim_firmware/host_memory.h"
#include "tests/sim_firmware/misuse.h"

namespace sim {

inline constexpr uint64_t page_bytes = 4096;
inline constexpr uint64_t four_gib = uint64_t{1} << 32;
inline constexpr uint64_t default_ram_attributes =
    EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;

struct region {
  uint32_t type;
  uint64_t start;
  uint64_t pages;
  uint64_t attribute;
  bool backed;

  uint64_t end() const { return start + pages * page_bytes; }
};

// Who made an allocation or installed a table: the firmware (the scenario,
// the simulation itself) or the code under test, through the services.
enum class owner { firmware, stub };

struct allocation {
  enum class kind { pages, pool };
  kind what;
  uint32_t type;  // EFI_MEMORY_TYPE
  uint64_t start;
  uint64_t pages;  // pages taken from the map
  uint64_t bytes;  // pool: the size asked for; pages: pages * 4096
  owner by;
};

// A pool block as it was when FreePool released it.
struct freed_pool_block {
  uint64_t start;
  uint32_t type;
  owner allocated_by;
  std::vector<uint8_t> contents;
};

class memory_model {
 public:
  memory_model(uint32_t descriptor_size, uint32_t descriptor_version, misuse_log& misuse);

  // Set-up, in the order the map is to list them. Throws on overlap.
  void add_region(const region& r);

  // Boot services.
  EFI_STATUS allocate_pages(uint32_t allocate_type, uint32_t memory_type, uint64_t pages,
                            EFI_PHYSICAL_ADDRESS* memory, owner by);
  EFI_STATUS free_pages(EFI_PHYSICAL_ADDRESS memory, uint64_t pages);
  EFI_STATUS allocate_pool(uint32_t memory_type, uint64_t bytes, void** buffer, owner by);
  EFI_STATUS free_pool(void* buffer);
  EFI_STATUS get_memory_map(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key,
                            UINTN* descriptor_size, uint32_t* descriptor_version) const;

  // Firmware memory the code under test can reach by a 32-bit address.
  uint64_t allocate_firmware_pages(uint32_t memory_type, uint64_t pages);

  // Inspection.
  uint64_t map_key() const { return map_key_; }
  uint32_t descriptor_size() const { return descriptor_size_; }
  uint32_t descriptor_version() const { return descriptor_version_; }
  const std::vector<region>& regions() const { return regions_; }
  std::vector<EFI_MEMORY_DESCRIPTOR> descriptors() const;
  std::vector<allocation> allocations(owner by) const;
  const allocation* pool_block(const void* buffer) const;
  const std::vector<freed_pool_block>& freed_pool() const { return freed_pool_; }

 private:
  bool find_free_top(uint64_t pages, uint64_t end_limit, bool backed_only, uint64_t* start) const;
  bool is_free(uint64_t start, uint64_t end) const;
  void set_usable(uint64_t start, uint64_t end, bool usable) const;
  uint64_t bytes_allocated_as_pages(uint64_t start, uint64_t end) const;
  void retype(uint64_t start, uint64_t end, uint32_t type);
  void take(uint64_t start, uint64_t pages, uint32_t type, allocation::kind what, uint64_t bytes,
            owner by);

  uint32_t descriptor_size_;
  uint32_t descriptor_version_;
  misuse_log& misuse_;
  uint64_t map_key_ = 1;
  std::vector<region> regions_;
  std::vector<host_mapping> backing_;
  std::vector<allocation> allocations_;
  std::vector<freed_pool_block> freed_pool_;
};

bool valid_allocation_type(uint32_t memory_type);

}  // namespace sim

#endif
