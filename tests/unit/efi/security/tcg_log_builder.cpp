/*
 * Appends integers low byte first to a growing byte vector and builds whole log events out of
 * those appends, so neither struct padding nor host byte order enters the result. Digests and
 * event data are fixed patterns, not hashes, so an event can be predicted from its arguments.
 * Finished events are byte strings that log::add or final_events_table joins end to end.
 */
#include "tests/unit/efi/security/tcg_log_builder.h"

namespace tcg {

void put_u16(bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void put_u32(bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put_u64(bytes& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Overwrites four bytes in place and never grows the vector; offset + 3 must already be a valid
// index, since operator[] does not check.
void set_u32(bytes& out, std::size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

namespace {

void put_data(bytes& out, uint32_t data_bytes, uint8_t first) {
  put_u32(out, data_bytes);
  for (uint32_t i = 0; i < data_bytes; ++i) out.push_back(static_cast<uint8_t>(first + i));
}

}  // namespace

bytes sha1_event(uint32_t pcr, uint32_t type, uint32_t data_bytes) {
  bytes out;
  put_u32(out, pcr);
  put_u32(out, type);
  for (int i = 0; i < 20; ++i) out.push_back(static_cast<uint8_t>(0xD0 + i));
  put_data(out, data_bytes, 0x30);
  return out;
}

bytes spec_id_event(const std::vector<algorithm>& algorithms) {
  bytes data;
  // The literal has 15 characters, so its terminating zero supplies the 16th byte.
  const char signature[16] = "Spec ID Event03";
  data.insert(data.end(), signature, signature + 16);
  put_u32(data, 0);   // platformClass
  data.push_back(0);  // specVersionMinor
  data.push_back(2);  // specVersionMajor
  data.push_back(0);  // specErrata
  data.push_back(2);  // uintnSize: 64-bit UINTN
  put_u32(data, static_cast<uint32_t>(algorithms.size()));
  for (const algorithm& a : algorithms) {
    put_u16(data, a.id);
    put_u16(data, a.digest_bytes);
  }
  data.push_back(0);  // vendorInfoSize

  bytes out;
  put_u32(out, 0);  // PCR 0
  put_u32(out, ev_no_action);
  out.insert(out.end(), 20, 0);
  put_u32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

bytes event2(uint32_t pcr, uint32_t type, const std::vector<algorithm>& digests,
             uint32_t data_bytes) {
  bytes out;
  put_u32(out, pcr);
  put_u32(out, type);
  put_u32(out, static_cast<uint32_t>(digests.size()));
  for (const algorithm& a : digests) {
    put_u16(out, a.id);
    // A digest is the low byte of its id repeated: sha256 gives 32 bytes of 0x0B, with no size
    // written beside them.
    out.insert(out.end(), a.digest_bytes, static_cast<uint8_t>(a.id));
  }
  put_data(out, data_bytes, 0x60);
  return out;
}

bytes final_events_table(uint64_t number_of_events, const std::vector<bytes>& events) {
  bytes out;
  put_u64(out, 1);
  // Written as given, so the count may differ from events.size().
  put_u64(out, number_of_events);
  for (const bytes& e : events) out.insert(out.end(), e.begin(), e.end());
  return out;
}

log& log::add(const bytes& event) {
  // Must be taken before the append: the old size is the new event's offset.
  last_ = data_.size();
  data_.insert(data_.end(), event.begin(), event.end());
  return *this;
}

}  // namespace tcg
