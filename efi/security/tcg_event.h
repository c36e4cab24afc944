// Sizes of the events of TCG event logs: TCG_PCR_EVENT (the SHA-1 log
// format, and the first event of a crypto-agile log) and TCG_PCR_EVENT2
// (crypto-agile events, sized with the digest sizes of the log's Spec ID
// header). Events lie back to back at any byte offset; every field is read
// unaligned and little-endian.
//
// The sizes are firmware input: every sum is taken in 64 bits and a size
// that would reach past the end of the 32-bit address space is refused, so
// no read or result ever wraps.
#ifndef QUARN_EFI_TCG_EVENT_H
#define QUARN_EFI_TCG_EVENT_H

#include <stdint.h>

// TCG_PCR_EVENT: PCRIndex, EventType, a 20-byte SHA-1 digest, EventSize,
// then EventSize bytes of event data.
inline constexpr uint32_t tcg_pcr_event_header_bytes = 32;
inline constexpr uint32_t tcg_pcr_event_size_offset = 28;

// Bytes from address to the end of the 32-bit address space.
uint64_t bytes_to_address_end(const void* address);

// The size of the TCG_PCR_EVENT at event: its header and its EventSize.
uint64_t sha1_event_size(const uint8_t* event);

// The size of the TCG_PCR_EVENT2 at event, or 0 when it has none: first must
// be a Spec ID header (PCR 0, EV_NO_ACTION, a zero digest, the signature
// "Spec ID Event03" with its NUL, a non-zero numberOfAlgorithms whose digest
// sizes lie within its event data, the whole event within first_room bytes),
// the event must carry numberOfAlgorithms digests, all of algorithms the
// header lists, and not have EventType and EventSize both 0; and the size
// must reach neither past 32 bits nor past the end of the address space.
uint32_t crypto_agile_event_size(const uint8_t* event, const uint8_t* first, uint64_t first_room);

#endif
