// Builds TCG event logs for tests: TCG_PCR_EVENT (SHA-1 format) events, the
// Spec ID header of a crypto-agile log, TCG_PCR_EVENT2 events and
// final-events tables, all packed little-endian as firmware writes them.
#ifndef QUARN_TESTS_TCG_LOG_BUILDER_H
#define QUARN_TESTS_TCG_LOG_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tcg {

using bytes = std::vector<uint8_t>;

struct algorithm {
  uint16_t id;
  uint16_t digest_bytes;
};
inline constexpr algorithm sha1{0x0004, 20};
inline constexpr algorithm sha256{0x000B, 32};
inline constexpr algorithm sha384{0x000C, 48};
inline constexpr algorithm sm3_256{0x0012, 32};

inline constexpr uint32_t ev_no_action = 3;
inline constexpr uint32_t ev_separator = 4;

// A TCG_PCR_EVENT with data_bytes of event data.
bytes sha1_event(uint32_t pcr, uint32_t type, uint32_t data_bytes);

// A crypto-agile log's first event (TCG's Spec ID event), listing the
// algorithms and their digest sizes.
bytes spec_id_event(const std::vector<algorithm>& algorithms);

// A TCG_PCR_EVENT2 with one digest of each algorithm given (its own digest
// size) and data_bytes of event data.
bytes event2(uint32_t pcr, uint32_t type, const std::vector<algorithm>& digests,
             uint32_t data_bytes);

// EFI_TCG2_FINAL_EVENTS_TABLE (or its CC twin): Version 1, NumberOfEvents,
// then the events.
bytes final_events_table(uint64_t number_of_events, const std::vector<bytes>& events);

void put_u16(bytes& out, uint16_t value);
void put_u32(bytes& out, uint32_t value);
void put_u64(bytes& out, uint64_t value);
void set_u32(bytes& out, std::size_t offset, uint32_t value);

// A log built event by event; last_entry() is the offset of the last event.
class log {
 public:
  log& add(const bytes& event);
  const bytes& data() const { return data_; }
  uint64_t last_entry() const { return last_; }

 private:
  bytes data_;
  uint64_t last_ = 0;
};

}  // namespace tcg

#endif
