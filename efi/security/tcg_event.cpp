/*
 * Finds where a TCG log event ends, so that a caller can copy a log or step through its events. A
 * crypto-agile event can be sized only with the log's first event, whose Spec ID header gives the
 * digest size of each algorithm; that header is checked anew on every call, as no state is kept.
 * Room is counted in 64 bits up to 4 GiB, and a crypto-agile size of 0 means the event cannot be
 * sized.
 */
#include "efi/security/tcg_event.h"

#include <string.h>

#include "efi/memory/pages.h"
#include "efi_measurement.h"

namespace {

constexpr uint64_t address_space_bytes = uint64_t{1} << 32;

// TCG_PCR_EVENT2: PCRIndex, EventType, the digest count, then the digests.
constexpr uint64_t event2_type_offset = 4;
constexpr uint64_t event2_count_offset = 8;
constexpr uint64_t event2_digests_offset = 12;

// Spec ID event data, at these offsets from the start of the first event.
constexpr uint32_t spec_id_signature_offset = 32;
constexpr uint32_t spec_id_algorithm_count_offset = 56;
constexpr uint32_t spec_id_digest_sizes_offset = 60;
// Event data up to and including numberOfAlgorithms.
constexpr uint32_t spec_id_fixed_data_bytes =
    spec_id_digest_sizes_offset - tcg_pcr_event_header_bytes;
constexpr uint32_t sha1_digest_offset = 8;
constexpr uint32_t sha1_digest_bytes = 20;
const char spec_id_signature[16] = "Spec ID Event03";

uint32_t read_u32(const uint8_t* bytes) {
  uint32_t value;
  // Copied bytewise because fields may be unaligned: after one 20-byte digest the data length lies
  // at offset 34.
  memcpy(&value, bytes, sizeof value);
  return value;
}

uint16_t read_u16(const uint8_t* bytes) {
  uint16_t value;
  memcpy(&value, bytes, sizeof value);
  return value;
}

bool all_zero(const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// The digest-size table of a Spec ID header: {algorithm id u16, digest size
// u16} entries.
struct digest_sizes {
  // Points into the log itself, so it is valid only as long as that memory.
  const uint8_t* entries;
  uint32_t count;
};

bool read_spec_id_header(const uint8_t* first, uint64_t first_room, digest_sizes* sizes) {
  if (first_room < tcg_pcr_event_header_bytes) return false;
  const uint32_t data_bytes = read_u32(first + tcg_pcr_event_size_offset);
  if (uint64_t{tcg_pcr_event_header_bytes} + data_bytes > first_room) return false;
  if (read_u32(first) != 0 || read_u32(first + 4) != EV_NO_ACTION) return false;
  if (!all_zero(first + sha1_digest_offset, sha1_digest_bytes)) return false;
  if (data_bytes < spec_id_fixed_data_bytes) return false;
  if (memcmp(first + spec_id_signature_offset, spec_id_signature, sizeof spec_id_signature) != 0) {
    return false;
  }
  const uint32_t count = read_u32(first + spec_id_algorithm_count_offset);
  if (count == 0) return false;
  // In 64 bits, since a count of 0x40000000 times 4 would wrap to 0 and pass.
  if (uint64_t{spec_id_fixed_data_bytes} + uint64_t{count} * 4 > data_bytes) return false;
  sizes->entries = first + spec_id_digest_sizes_offset;
  sizes->count = count;
  return true;
}

// The digest size of the first entry with that algorithm id.
bool digest_size_of(const digest_sizes& sizes, uint16_t algorithm, uint16_t* digest_bytes) {
  for (uint32_t i = 0; i < sizes.count; i++) {
    const uint8_t* entry = sizes.entries + uint64_t{i} * 4;
    if (read_u16(entry) == algorithm) {
      *digest_bytes = read_u16(entry + 2);
      return true;
    }
  }
  return false;
}

}  // namespace

uint64_t bytes_to_address_end(const void* address) {
  // Never 0: address 0xFFFFF000 gives 4096, and address 0 gives the full 4 GiB, which needs 64
  // bits.
  return address_space_bytes - address_of(address);
}

uint64_t sha1_event_size(const uint8_t* event) {
  // Not checked against the room left; the caller must do that, and the sum can exceed 32 bits.
  return uint64_t{tcg_pcr_event_header_bytes} + read_u32(event + tcg_pcr_event_size_offset);
}

uint32_t crypto_agile_event_size(const uint8_t* event, const uint8_t* first, uint64_t first_room) {
  digest_sizes sizes;
  if (!read_spec_id_header(first, first_room, &sizes)) return 0;
  const uint64_t room = bytes_to_address_end(event);
  if (room < event2_digests_offset) return 0;
  if (read_u32(event + event2_count_offset) != sizes.count) return 0;

  uint64_t offset = event2_digests_offset;
  // Digests are skipped unread. With 20- and 32-byte digests, offset goes 12, 34, 68; 10 data
  // bytes then give a size of 68 + 4 + 10 = 82.
  for (uint32_t i = 0; i < sizes.count; i++) {
    if (offset + 2 > room) return 0;
    uint16_t digest_bytes = 0;
    if (!digest_size_of(sizes, read_u16(event + offset), &digest_bytes)) return 0;
    offset += 2 + uint64_t{digest_bytes};
  }
  if (offset + 4 > room) return 0;
  const uint32_t data_bytes = read_u32(event + offset);
  // Type 0 without data counts as no event; type 0 with data is still sized.
  if (read_u32(event + event2_type_offset) == 0 && data_bytes == 0) return 0;
  const uint64_t size = offset + 4 + data_bytes;
  if (size > room || size > 0xFFFFFFFFu) return 0;
  return static_cast<uint32_t>(size);
}
