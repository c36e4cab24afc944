/*
 * Serves page and pool allocations out of a simulated physical memory map. Two records must agree:
 * regions_, the map that callers see, and allocations_, which says who holds what. An allocation
 * finds a free range, then take() retypes it in the first and enters it in the second. A release
 * checks allocations_ first, removes or trims the entry, and retypes the range to conventional
 * memory. Backed ranges are poisoned and unpoisoned along the way.
 */
#include "tests/sim_firmware/memory.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

constexpr uint8_t pool_fill = 0xAF;
constexpr uint8_t descriptor_padding = 0x5A;

bool is_runtime_type(uint32_t type) {
  return type == EfiRuntimeServicesCode || type == EfiRuntimeServicesData;
}

// Runtime memory carries EFI_MEMORY_RUNTIME; nothing else does.
uint64_t attribute_for(uint32_t type, uint64_t attribute) {
  return is_runtime_type(type) ? attribute | EFI_MEMORY_RUNTIME : attribute & ~EFI_MEMORY_RUNTIME;
}

// Counts the bytes two half-open ranges share. Ranges that merely touch give 0, and the hi > lo
// test keeps the subtraction from wrapping when they lie apart.
uint64_t overlap(uint64_t a_start, uint64_t a_end, uint64_t b_start, uint64_t b_end) {
  const uint64_t lo = std::max(a_start, b_start);
  const uint64_t hi = std::min(a_end, b_end);
  return hi > lo ? hi - lo : 0;
}

void* host_pointer(uint64_t address) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

}  // namespace

bool valid_allocation_type(uint32_t memory_type) {
  if (memory_type >= 0x70000000) return true;  // OEM and OS loader types
  return memory_type < EfiMaxMemoryType && memory_type != EfiConventionalMemory &&
         memory_type != EfiPersistentMemory && memory_type != EfiUnacceptedMemoryType;
}

memory_model::memory_model(uint32_t descriptor_size, uint32_t descriptor_version,
                           misuse_log& misuse)
    : descriptor_size_(descriptor_size), descriptor_version_(descriptor_version), misuse_(misuse) {}

void memory_model::add_region(const region& r) {
  if (r.pages == 0 || r.start % page_bytes != 0) {
    throw std::invalid_argument("memory region must be whole pages");
  }
  for (const region& other : regions_) {
    // is_free sums overlaps, so an address listed in two regions would count twice and could hide
    // a hole.
    if (overlap(r.start, r.end(), other.start, other.end()) != 0) {
      throw std::invalid_argument("memory regions overlap");
    }
  }
  if (r.backed) backing_.emplace_back(r.start, r.end() - r.start);
  regions_.push_back(r);
  ++map_key_;
}

// Keeps the highest fit within a single region; a run does not span two regions even when they
// adjoin. For 16 pages below 0x180000, a region from 0x100000 to 0x200000 gives top 0x180000 and
// candidate 0x170000.
bool memory_model::find_free_top(uint64_t pages, uint64_t end_limit, bool backed_only,
                                 uint64_t* start) const {
  const uint64_t bytes = pages * page_bytes;
  bool found = false;
  for (const region& r : regions_) {
    if (r.type != EfiConventionalMemory || (backed_only && !r.backed)) continue;
    const uint64_t top = std::min(r.end(), end_limit);
    // A region wholly above the limit has top below r.start; testing that first stops top -
    // r.start from wrapping to a huge size that seems to fit.
    if (top < r.start || top - r.start < bytes) continue;
    const uint64_t candidate = top - bytes;
    if (!found || candidate > *start) *start = candidate;
    found = true;
  }
  return found;
}

// The range may cross adjoining regions listed in any order, so free bytes are summed. A hole in
// the map leaves the sum short of end - start.
bool memory_model::is_free(uint64_t start, uint64_t end) const {
  uint64_t covered = 0;
  for (const region& r : regions_) {
    const uint64_t common = overlap(start, end, r.start, r.end());
    if (common == 0) continue;
    if (r.type != EfiConventionalMemory) return false;
    covered += common;
  }
  return covered == end - start;
}

// Unbacked regions have no host memory to mark and are skipped. The type is not consulted, so this
// works the same before or after retype.
void memory_model::set_usable(uint64_t start, uint64_t end, bool usable) const {
  for (const region& r : regions_) {
    if (!r.backed || overlap(start, end, r.start, r.end()) == 0) continue;
    const uint64_t lo = std::max(start, r.start);
    const uint64_t hi = std::min(end, r.end());
    if (usable) {
      unpoison(lo, hi - lo);
    } else {
      poison(lo, hi - lo);
    }
  }
}

// Pool blocks are left out, which is why free_pages refuses them.
uint64_t memory_model::bytes_allocated_as_pages(uint64_t start, uint64_t end) const {
  uint64_t covered = 0;
  for (const allocation& a : allocations_) {
    if (a.what == allocation::kind::pages) {
      covered += overlap(start, end, a.start, a.start + a.pages * page_bytes);
    }
  }
  return covered;
}

// Gives [start, end) the type, splitting the regions it touches; the pieces
// that changed merge with equal neighbours (untouched regions never merge).
void memory_model::retype(uint64_t start, uint64_t end, uint32_t type) {
  struct piece {
    region r;
    bool changed;
  };
  std::vector<piece> pieces;
  for (const region& r : regions_) {
    if (overlap(start, end, r.start, r.end()) == 0) {
      pieces.push_back({r, false});
      continue;
    }
    // Taking 0x1F0000 to 0x200000 from a region that starts at 0x100000 leaves a front piece of
    // 240 pages and a retyped one of 16. Front and back pieces keep the old type and attributes.
    if (r.start < start) {
      pieces.push_back(
          {{r.type, r.start, (start - r.start) / page_bytes, r.attribute, r.backed}, true});
    }
    const uint64_t lo = std::max(start, r.start);
    const uint64_t hi = std::min(end, r.end());
    pieces.push_back(
        {{type, lo, (hi - lo) / page_bytes, attribute_for(type, r.attribute), r.backed}, true});
    if (r.end() > end) {
      pieces.push_back({{r.type, end, (r.end() - end) / page_bytes, r.attribute, r.backed}, true});
    }
  }
  std::vector<region> merged;
  bool last_changed = false;
  for (const piece& p : pieces) {
    // One changed side is enough to merge. When those 16 pages are freed, they join the untouched
    // 240 in front to make 256 again; last_changed then stays true so that a matching region
    // behind can join too.
    if (!merged.empty() && (p.changed || last_changed)) {
      region& last = merged.back();
      if (last.end() == p.r.start && last.type == p.r.type && last.attribute == p.r.attribute &&
          last.backed == p.r.backed) {
        last.pages += p.r.pages;
        last_changed = true;
        continue;
      }
    }
    merged.push_back(p.r);
    last_changed = p.changed;
  }
  regions_ = std::move(merged);
  ++map_key_;
}

// The caller must have found the range free, as nothing is checked here.
void memory_model::take(uint64_t start, uint64_t pages, uint32_t type, allocation::kind what,
                        uint64_t bytes, owner by) {
  retype(start, start + pages * page_bytes, type);
  allocations_.push_back({what, type, start, pages, bytes, by});
}

EFI_STATUS memory_model::allocate_pages(uint32_t allocate_type, uint32_t memory_type,
                                        uint64_t pages, EFI_PHYSICAL_ADDRESS* memory, owner by) {
  if (memory == nullptr || allocate_type >= MaxAllocateType ||
      !valid_allocation_type(memory_type)) {
    return EFI_INVALID_PARAMETER;
  }
  // The upper bound, 2^20 pages, also keeps pages * page_bytes from overflowing below.
  if (pages == 0 || pages > four_gib / page_bytes) return EFI_OUT_OF_RESOURCES;
  uint64_t start = 0;
  if (allocate_type == AllocateAddress) {
    start = *memory;
    // A range whose end would wrap is refused before is_free sees it. A fixed address may lie
    // above 4 GiB, unlike the other kinds of request.
    if (start % page_bytes != 0 || start > UINT64_MAX - pages * page_bytes ||
        !is_free(start, start + pages * page_bytes)) {
      return EFI_NOT_FOUND;
    }
  } else {
    uint64_t end_limit = four_gib;
    // *memory is the highest address the block may use, so the exclusive limit is one more,
    // rounded down to a page: 0x9FFFF gives 0xA0000, 0x9F800 gives 0x9F000.
    if (allocate_type == AllocateMaxAddress && *memory < four_gib - 1) {
      end_limit = (*memory + 1) & ~(page_bytes - 1);
    }
    if (!find_free_top(pages, end_limit, false, &start)) return EFI_OUT_OF_RESOURCES;
  }
  take(start, pages, memory_type, allocation::kind::pages, pages * page_bytes, by);
  set_usable(start, start + pages * page_bytes, true);
  *memory = start;
  return EFI_SUCCESS;
}

EFI_STATUS memory_model::free_pages(EFI_PHYSICAL_ADDRESS memory, uint64_t pages) {
  if (memory % page_bytes != 0 || pages == 0 || pages > four_gib / page_bytes) {
    misuse_.add("FreePages of an invalid range");
    return EFI_INVALID_PARAMETER;
  }
  const uint64_t end = memory + pages * page_bytes;
  // Tested before anything changes, so a range that is only partly allocated is refused whole.
  if (bytes_allocated_as_pages(memory, end) != end - memory) {
    misuse_.add("FreePages of memory that AllocatePages did not hand out");
    return EFI_NOT_FOUND;
  }
  // The range may cover several allocations or cut into one. Freeing 4 pages at 0x104000 out of 16
  // at 0x100000 keeps 4 pages at 0x100000 and 8 at 0x108000, with the same type and owner.
  std::vector<allocation> kept;
  for (const allocation& a : allocations_) {
    const uint64_t a_end = a.start + a.pages * page_bytes;
    if (a.what != allocation::kind::pages || overlap(memory, end, a.start, a_end) == 0) {
      kept.push_back(a);
      continue;
    }
    if (a.start < memory) {
      const uint64_t n = (memory - a.start) / page_bytes;
      kept.push_back({a.what, a.type, a.start, n, n * page_bytes, a.by});
    }
    if (a_end > end) {
      const uint64_t n = (a_end - end) / page_bytes;
      kept.push_back({a.what, a.type, end, n, n * page_bytes, a.by});
    }
  }
  allocations_ = std::move(kept);
  set_usable(memory, end, false);
  retype(memory, end, EfiConventionalMemory);
  return EFI_SUCCESS;
}

EFI_STATUS memory_model::allocate_pool(uint32_t memory_type, uint64_t bytes, void** buffer,
                                       owner by) {
  if (buffer == nullptr || !valid_allocation_type(memory_type)) return EFI_INVALID_PARAMETER;
  if (bytes > four_gib) return EFI_OUT_OF_RESOURCES;
  // Zero bytes still take a page, so the block has an address of its own for free_pool to find.
  const uint64_t pages = std::max<uint64_t>(1, (bytes + page_bytes - 1) / page_bytes);
  uint64_t start = 0;
  if (!find_free_top(pages, four_gib, true, &start)) return EFI_OUT_OF_RESOURCES;
  take(start, pages, memory_type, allocation::kind::pool, bytes, by);
  // Opens the bytes asked for and not the whole pages: 5000 bytes take 8192, of which the last
  // 3192 are not unpoisoned here.
  unpoison(start, bytes);
  memset(host_pointer(start), pool_fill, bytes);
  *buffer = host_pointer(start);
  return EFI_SUCCESS;
}

EFI_STATUS memory_model::free_pool(void* buffer) {
  const uint64_t start = reinterpret_cast<uintptr_t>(buffer);
  auto it = std::find_if(allocations_.begin(), allocations_.end(), [&](const allocation& a) {
    return a.what == allocation::kind::pool && a.start == start;
  });
  if (it == allocations_.end()) {
    misuse_.add("FreePool of a pointer that AllocatePool did not hand out");
    return EFI_INVALID_PARAMETER;
  }
  const allocation block = *it;
  allocations_.erase(it);
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  // The contents must be copied before the block is poisoned.
  freed_pool_.push_back({start, block.type, block.by, {bytes, bytes + block.bytes}});
  poison(start, block.pages * page_bytes);
  retype(start, start + block.pages * page_bytes, EfiConventionalMemory);
  return EFI_SUCCESS;
}

EFI_STATUS memory_model::get_memory_map(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key,
                                        UINTN* descriptor_size,
                                        uint32_t* descriptor_version) const {
  if (map_size == nullptr) return EFI_INVALID_PARAMETER;
  const uint64_t needed = uint64_t{descriptor_size_} * regions_.size();
  if (descriptor_size != nullptr) *descriptor_size = descriptor_size_;
  if (descriptor_version != nullptr) *descriptor_version = descriptor_version_;
  // Comes before the null checks, so a first call with size 0 and no buffer learns the size: 10
  // regions with 48-byte descriptors need 480. No key is written on this path.
  if (*map_size < needed) {
    *map_size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (map == nullptr || map_key == nullptr) return EFI_INVALID_PARAMETER;
  auto* out = reinterpret_cast<uint8_t*>(map);
  const size_t copied = std::min<size_t>(descriptor_size_, sizeof(EFI_MEMORY_DESCRIPTOR));
  for (const EFI_MEMORY_DESCRIPTOR& d : descriptors()) {
    memcpy(out, &d, copied);
    // Entries lie descriptor_size_ apart, which may exceed the structure; a caller that steps by
    // sizeof instead runs into this padding.
    memset(out + copied, descriptor_padding, descriptor_size_ - copied);
    out += descriptor_size_;
  }
  *map_size = needed;
  *map_key = map_key_;
  return EFI_SUCCESS;
}

// Serves the simulation itself, so a lack of room throws instead of returning a status. The pages
// are zeroed, unlike those of allocate_pages.
uint64_t memory_model::allocate_firmware_pages(uint32_t memory_type, uint64_t pages) {
  uint64_t start = 0;
  if (!find_free_top(pages, four_gib, true, &start)) {
    throw std::runtime_error("no RAM left for the firmware's own data");
  }
  take(start, pages, memory_type, allocation::kind::pages, pages * page_bytes, owner::firmware);
  unpoison(start, pages * page_bytes);
  memset(host_pointer(start), 0, pages * page_bytes);
  return start;
}

std::vector<EFI_MEMORY_DESCRIPTOR> memory_model::descriptors() const {
  std::vector<EFI_MEMORY_DESCRIPTOR> result;
  for (const region& r : regions_) {
    EFI_MEMORY_DESCRIPTOR d{};
    d.Type = r.type;
    d.PhysicalStart = r.start;
    d.VirtualStart = 0;
    d.NumberOfPages = r.pages;
    d.Attribute = r.attribute;
    result.push_back(d);
  }
  return result;
}

std::vector<allocation> memory_model::allocations(owner by) const {
  std::vector<allocation> result;
  for (const allocation& a : allocations_) {
    if (a.by == by) result.push_back(a);
  }
  return result;
}

// Matches a block's first address alone. The result points into allocations_, so do not keep it
// across an allocation or a release.
const allocation* memory_model::pool_block(const void* buffer) const {
  const uint64_t start = reinterpret_cast<uintptr_t>(buffer);
  for (const allocation& a : allocations_) {
    if (a.what == allocation::kind::pool && a.start == start) return &a;
  }
  return nullptr;
}

}  // namespace sim
