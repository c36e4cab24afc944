// Measurement protocols: TCG2 (TPM 2.0) and confidential-computing (CC)
// measurement, with their events and final-events tables. Events are packed.
#ifndef QUARN_UEFI_MEASUREMENT_H
#define QUARN_UEFI_MEASUREMENT_H

#include "efi_types.h"

// TCG event types used by the stub.
inline constexpr uint32_t EV_NO_ACTION = 0x00000003;
inline constexpr uint32_t EV_EVENT_TAG = 0x00000006;

// TCG_PCClientTaggedEvent, the data of an EV_EVENT_TAG event: an id and
// taggedEventDataSize bytes of data.
struct __attribute__((packed)) TCG_PCClientTaggedEvent {
  // The two counts come first, so n bytes of data make a tagged event of 8 + n bytes. With 4 bytes
  // of data the whole event is 12 bytes long.
  uint32_t taggedEventID;
  uint32_t taggedEventDataSize;
  uint8_t taggedEventData[1];
};
// Sizes must be worked out from this offset and not from sizeof, which is 9 because it counts the
// one-element array that marks where the data starts.
static_assert(offsetof(TCG_PCClientTaggedEvent, taggedEventData) == 8);

// TCG2.
using EFI_TCG2_EVENT_LOG_FORMAT = uint32_t;
inline constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 0x00000001;
inline constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 0x00000002;

inline constexpr uint64_t EFI_TCG2_EXTEND_ONLY = 0x0000000000000001;
inline constexpr uint64_t EFI_TCG2_PE_COFF_IMAGE = 0x0000000000000010;
inline constexpr uint16_t EFI_TCG2_EVENT_HEADER_VERSION = 1;

// Packing is what makes this 14 bytes: 4 + 2 + 4 + 4. With natural alignment PCRIndex would move
// from offset 6 to offset 8, and firmware would read the wrong fields.
struct __attribute__((packed)) EFI_TCG2_EVENT_HEADER {
  uint32_t HeaderSize;
  uint16_t HeaderVersion;
  uint32_t PCRIndex;
  uint32_t EventType;
};
static_assert(sizeof(EFI_TCG2_EVENT_HEADER) == 14);

struct __attribute__((packed)) EFI_TCG2_EVENT {
  // Event data starts at offset 18 (4 for Size, 14 for the header), so Size is 18 plus the data
  // length. A 12-byte tagged event as data gives 30.
  uint32_t Size;  // of the whole event, Event data included
  EFI_TCG2_EVENT_HEADER Header;
  uint8_t Event[1];
};
static_assert(offsetof(EFI_TCG2_EVENT, Event) == 18);

struct EFI_TCG2_PROTOCOL {
  void* GetCapability;
  // EventLogLastEntry receives the address where the last event starts, not where the log ends.
  // Finding the end means parsing that last event for its length.
  EFI_STATUS(EFIAPI* GetEventLog)(EFI_TCG2_PROTOCOL* This, EFI_TCG2_EVENT_LOG_FORMAT EventLogFormat,
                                  EFI_PHYSICAL_ADDRESS* EventLogLocation,
                                  EFI_PHYSICAL_ADDRESS* EventLogLastEntry,
                                  BOOLEAN* EventLogTruncated);
  // The bytes to hash and the event to log are separate inputs: DataToHash is measured, while
  // EfiTcgEvent describes it in the log. The address is 64 bits wide even where pointers have 32.
  EFI_STATUS(EFIAPI* HashLogExtendEvent)(EFI_TCG2_PROTOCOL* This, uint64_t Flags,
                                         EFI_PHYSICAL_ADDRESS DataToHash, uint64_t DataToHashLen,
                                         EFI_TCG2_EVENT* EfiTcgEvent);
  void* SubmitCommand;
  void* GetActivePcrBanks;
  void* SetActivePcrBanks;
  void* GetResultOfSetActivePcrBanks;
};

// Confidential-computing measurement.
using EFI_CC_EVENT_LOG_FORMAT = uint32_t;
inline constexpr EFI_CC_EVENT_LOG_FORMAT EFI_CC_EVENT_LOG_FORMAT_TCG_2 = 0x00000002;
using EFI_CC_MR_INDEX = uint32_t;
inline constexpr uint16_t EFI_CC_EVENT_HEADER_VERSION = 1;

struct __attribute__((packed)) EFI_CC_EVENT_HEADER {
  uint32_t HeaderSize;
  uint16_t HeaderVersion;
  // MrIndex sits at offset 6, where the TCG2 header has PCRIndex. The two headers match byte for
  // byte, but the index counts measurement registers, not PCRs.
  EFI_CC_MR_INDEX MrIndex;
  uint32_t EventType;
};
static_assert(sizeof(EFI_CC_EVENT_HEADER) == 14);

struct __attribute__((packed)) EFI_CC_EVENT {
  uint32_t Size;
  EFI_CC_EVENT_HEADER Header;
  uint8_t Event[1];
};
static_assert(offsetof(EFI_CC_EVENT, Event) == 18);

struct EFI_CC_MEASUREMENT_PROTOCOL {
  void* GetCapability;
  EFI_STATUS(EFIAPI* GetEventLog)(EFI_CC_MEASUREMENT_PROTOCOL* This,
                                  EFI_CC_EVENT_LOG_FORMAT EventLogFormat,
                                  EFI_PHYSICAL_ADDRESS* EventLogLocation,
                                  EFI_PHYSICAL_ADDRESS* EventLogLastEntry,
                                  BOOLEAN* EventLogTruncated);
  EFI_STATUS(EFIAPI* HashLogExtendEvent)(EFI_CC_MEASUREMENT_PROTOCOL* This, uint64_t Flags,
                                         EFI_PHYSICAL_ADDRESS DataToHash, uint64_t DataToHashLen,
                                         EFI_CC_EVENT* CcEvent);
  // Translates a PCR number into the index that belongs in EFI_CC_EVENT_HEADER, so it has to run
  // before the event is filled in for HashLogExtendEvent.
  EFI_STATUS(EFIAPI* MapPcrToMrIndex)(EFI_CC_MEASUREMENT_PROTOCOL* This, uint32_t PcrIndex,
                                      EFI_CC_MR_INDEX* MrIndex);
};

// EFI_TCG2_FINAL_EVENTS_TABLE and EFI_CC_FINAL_EVENTS_TABLE share this
// layout; crypto-agile events follow the header back to back.
struct EFI_FINAL_EVENTS_TABLE_HEADER {
  uint64_t Version;
  // This counts events, not bytes. Events vary in length, so reaching the end of the table means
  // walking them one by one from offset 16.
  uint64_t NumberOfEvents;
};
static_assert(sizeof(EFI_FINAL_EVENTS_TABLE_HEADER) == 16);

#endif
