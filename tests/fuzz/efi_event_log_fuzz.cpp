// The event-log copy over firmware logs it cannot trust: raw bytes in any
// format with any last entry and final-events count, and logs built from the
// input whose sizes are known, so that the copy and the final-events bytes
// can be checked exactly.
//
// The log and the final-events table lie at the start of large zero-filled
// mappings below 4 GiB (the stub uses addresses by their low 32 bits), so a
// read that follows the events' own sizes past the input meets zeros rather
// than faulting. Raw inputs are kept to sizes the mappings can hold: a Spec
// ID header of at most 4 KiB and 256 algorithms, and a final-events walk over
// at most one event, since an event's size may point anywhere. The record
// comes from malloc blocks of exactly the requested size, so any write past
// it shows.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <vector>

#include "efi/entry/system_table.h"
#include "efi/security/event_log.h"
#include "efi_memory.h"
#include "tests/unit/efi/security/tcg_log_builder.h"

namespace {

constexpr uintptr_t log_area = 0x20000000;
constexpr uintptr_t final_area = 0x30000000;
constexpr size_t area_bytes = 64 << 20;
constexpr size_t log_offset = 4096;  // room for a last entry before the start
constexpr uint32_t largest_record = (1 << 20) + 12;

struct allocation {
  void* block;
  size_t bytes;
};
std::vector<allocation> live;
void* installed = nullptr;
bool refuse_install = false;

EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE, UINTN size, void** buffer) {
  if (size > largest_record) return EFI_OUT_OF_RESOURCES;
  *buffer = malloc(size == 0 ? 1 : size);
  live.push_back({*buffer, size});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI free_pool(void* buffer) {
  for (size_t i = 0; i < live.size(); ++i) {
    if (live[i].block == buffer) {
      free(buffer);
      live.erase(live.begin() + i);
      return EFI_SUCCESS;
    }
  }
  abort();  // not a block of ours
}

EFI_STATUS EFIAPI install_configuration_table(const EFI_GUID*, void* table) {
  if (refuse_install) return EFI_OUT_OF_RESOURCES;
  installed = table;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16*) {
  return EFI_SUCCESS;
}

EFI_BOOT_SERVICES boot;
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL console;
EFI_SYSTEM_TABLE table;

uint8_t* map_area(uintptr_t address) {
  void* wanted = reinterpret_cast<void*>(address);
  void* got = mmap(wanted, area_bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
  if (got != wanted) abort();
  return static_cast<uint8_t*>(got);
}

// The input, read front to back; zeros once it runs out.
class input {
 public:
  input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{byte()} << (8 * i);
    return v;
  }
  uint64_t u64() { return u32() | uint64_t{u32()} << 32; }
  std::vector<uint8_t> rest(size_t limit) {
    const size_t n = size_ - at_ < limit ? size_ - at_ : limit;
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

void require(bool holds, const char* what) {
  if (holds) return;
  fprintf(stderr, "event-log copy: %s\n", what);
  abort();
}

uint32_t read_u32(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (offset + i < bytes.size()) v |= uint32_t{bytes[offset + i]} << (8 * i);
  }
  return v;
}

// What a run must produce; unknown fields are not checked.
struct expectation {
  bool sizes_known;
  uint32_t log_bytes;
  uint32_t final_bytes;
};

struct case_setup {
  uint32_t version;
  std::vector<uint8_t> log;
  uint64_t last_offset;  // from the log's start
  bool empty;            // last entry 0
  bool last_before_start;
  bool with_final;
  std::vector<uint8_t> final_table;
  expectation expected;
};

const tcg::algorithm palette[] = {tcg::sha1, tcg::sha256, tcg::sha384, tcg::sm3_256, {0x0027, 64}};

// An event of the header's algorithms, or (by the input) one without a size;
// its size, 0 for none.
std::vector<uint8_t> built_event(input& in, const std::vector<tcg::algorithm>& algorithms,
                                 uint32_t* size) {
  const uint8_t shape = in.byte();
  const uint32_t type = in.byte() & 0x0F;
  const uint32_t data_bytes = in.byte();
  std::vector<tcg::algorithm> digests = algorithms;
  bool sized = type != 0 || data_bytes != 0;
  if ((shape & 7) == 1) {
    digests.back() = {0x7777, 16};  // an algorithm the header lacks
    sized = false;
  } else if ((shape & 7) == 2 && digests.size() > 1) {
    digests.pop_back();  // one digest short
    sized = false;
  } else if ((shape & 7) == 3) {
    std::swap(digests.front(), digests.back());  // any order is fine
  }
  std::vector<uint8_t> event = tcg::event2(shape >> 4, type, digests, data_bytes);
  *size = sized ? static_cast<uint32_t>(event.size()) : 0;
  return event;
}

case_setup built_crypto_agile(input& in, uint8_t flags) {
  std::vector<tcg::algorithm> algorithms;
  const int count = 1 + in.byte() % 4;
  for (int i = 0; i < count; ++i) algorithms.push_back(palette[in.byte() % 5]);
  case_setup c{2, {}, 0, false, false, (flags & 2) != 0, {}, {true, 0, 0}};

  tcg::log log;
  log.add(tcg::spec_id_event(algorithms));
  uint32_t last_size = 0;
  const int events = in.byte() % 6;
  for (int i = 0; i < events; ++i) log.add(built_event(in, algorithms, &last_size));
  c.log = log.data();
  c.last_offset = log.last_entry();
  // The header alone, read as an event, has no size.
  c.expected.log_bytes = static_cast<uint32_t>(log.last_entry()) + (events > 0 ? last_size : 0);

  const uint64_t number = in.u64();
  const auto walk = static_cast<int32_t>(static_cast<uint32_t>(number));
  std::vector<std::vector<uint8_t>> final_events;
  bool sized_so_far = true;
  const int available = in.byte() % 5;
  for (int i = 0; i < available; ++i) {
    uint32_t size = 0;
    final_events.push_back(built_event(in, algorithms, &size));
    // Past the events the table holds lie zeros, which have no size.
    if (number != 0 && i < walk && sized_so_far) {
      if (size == 0) sized_so_far = false;
      c.expected.final_bytes += size;
    }
  }
  c.final_table = tcg::final_events_table(number, final_events);
  if (!c.with_final) c.expected.final_bytes = 0;
  return c;
}

case_setup built_sha1(input& in) {
  case_setup c{1, {}, 0, false, false, false, {}, {true, 0, 0}};
  tcg::log log;
  const int events = 1 + in.byte() % 6;
  for (int i = 0; i < events; ++i) log.add(tcg::sha1_event(in.byte(), in.byte(), in.byte()));
  c.log = log.data();
  c.last_offset = log.last_entry();
  c.expected.log_bytes = static_cast<uint32_t>(c.log.size());
  return c;
}

// Raw bytes, or nothing when their own sizes reach past what the mappings
// hold.
bool raw_case(input& in, uint8_t flags, case_setup* c) {
  const bool empty = (flags & 4) != 0;
  *c = {(flags & 1) != 0 ? 1u : 2u,
        {},
        0,
        empty,
        !empty && (flags & 8) != 0,
        (flags & 2) != 0,
        {},
        {false, 0, 0}};
  const uint32_t last = in.u32();
  const uint64_t number = in.u64();
  c->log = in.rest(1024);
  c->final_table = in.rest(4096);
  c->last_offset = c->log.empty() ? 0 : last % c->log.size();
  if (c->last_before_start) c->last_offset = last % log_offset;
  if (read_u32(c->log, 28) > 4096 || read_u32(c->log, 56) > 256) return false;
  // One final event at most: the next one lies wherever its size says.
  const auto walk = static_cast<int32_t>(static_cast<uint32_t>(number));
  c->final_table.resize(c->final_table.size() < 16 ? 16 : c->final_table.size());
  const uint64_t clamped = walk > 1 ? 1 : number;
  for (int i = 0; i < 8; ++i) c->final_table[8 + i] = static_cast<uint8_t>(clamped >> (8 * i));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint8_t* const log_memory = map_area(log_area);
  static uint8_t* const final_memory = map_area(final_area);
  boot.AllocatePool = allocate_pool;
  boot.FreePool = free_pool;
  boot.InstallConfigurationTable = install_configuration_table;
  console.OutputString = output_string;
  table.BootServices = &boot;
  table.ConOut = &console;
  system_table = &table;

  input in(data, size);
  const uint8_t flags = in.byte();
  case_setup c;
  if ((flags & 0x30) == 0x10) {
    c = built_crypto_agile(in, flags);
  } else if ((flags & 0x30) == 0x20) {
    c = built_sha1(in);
  } else if (!raw_case(in, flags, &c)) {
    return 0;
  }
  refuse_install = (flags & 0x40) != 0;

  uint8_t* const start = log_memory + log_offset;
  if (!c.log.empty()) memcpy(start, c.log.data(), c.log.size());
  if (!c.final_table.empty()) memcpy(final_memory, c.final_table.data(), c.final_table.size());
  const auto start_address = static_cast<EFI_PHYSICAL_ADDRESS>(reinterpret_cast<uintptr_t>(start));
  EFI_PHYSICAL_ADDRESS last = start_address + c.last_offset;
  if (c.last_before_start) last = start_address - 1 - c.last_offset;
  if (c.empty) last = 0;

  installed = nullptr;
  install_event_log_table(c.version, start_address, last, c.with_final ? final_memory : nullptr);

  if (installed != nullptr) {
    require(live.size() == 1 && live[0].block == installed, "the record is the one block left");
    const auto* record = static_cast<const event_log_record*>(installed);
    const auto* bytes = static_cast<const uint8_t*>(installed);
    require(live[0].bytes == uint64_t{record->size} + 12, "the record is size + 12 bytes");
    require(record->version == c.version, "version");
    require(memcmp(bytes + 9, start, record->size) == 0, "the copy is the log's first bytes");
    for (int i = 0; i < 3; ++i) require(bytes[9 + record->size + i] == 0, "3 zero bytes follow");
    require(!c.empty || record->size == 0, "an empty log copies nothing");
    require(c.empty || record->size >= c.last_offset, "every event before the last is copied");
    require(c.version == 2 || record->final_events_bytes == 0, "no final events for SHA-1");
    require(!c.last_before_start, "a last entry before the start is refused");
    if (c.expected.sizes_known) {
      require(record->size == c.expected.log_bytes, "log bytes of a built log");
      require(record->final_events_bytes == c.expected.final_bytes,
              "final-events bytes of a built table");
    }
    free(installed);
    live.clear();
  } else {
    require(live.empty(), "a record that is not installed is freed");
    require(!c.expected.sizes_known || refuse_install, "a built log is installed");
  }

  memset(log_memory, 0, log_offset + c.log.size());
  memset(final_memory, 0, c.final_table.size());
  return 0;
}
