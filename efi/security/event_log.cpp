#include "efi/security/event_log.h"

#include <string.h>

#include "efi/entry/system_table.h"
#include "efi/memory/pages.h"
#include "efi/security/tcg_event.h"
#include "efi/text/messages.h"
#include "efi_guids.h"
#include "efi_measurement.h"
#include "efi_memory.h"

namespace {

// The largest log whose record size still fits in 32 bits.
constexpr uint32_t largest_log_bytes = 0xFFFFFFFFu - event_log_record_overhead;

// Bytes at the first event that certainly belong to the log's first event:
// everything before the last event when there is one after it, otherwise
// whatever the first event says of itself.
uint64_t first_event_room(uint32_t start, uint32_t last) {
  return last > start ? last - start : bytes_to_address_end(memory_at(start));
}

// The bytes to copy: up to the end of the last event, or up to its start
// when its size cannot be determined or would make the record too large.
// False when even that is impossible: the last entry lies before the start,
// or so far beyond it that the record cannot be sized.
bool log_bytes(uint32_t version, EFI_PHYSICAL_ADDRESS start_address,
               EFI_PHYSICAL_ADDRESS last_address, uint32_t* bytes) {
  if (last_address == 0) {
    *bytes = 0;
    return true;
  }
  const auto start = static_cast<uint32_t>(start_address);
  const auto last = static_cast<uint32_t>(last_address);
  if (last < start || last - start > largest_log_bytes) return false;
  const uint32_t before_last = last - start;

  const uint8_t* last_event = memory_at(last);
  const uint64_t last_event_bytes =
      version == event_log_version_crypto_agile
          ? crypto_agile_event_size(last_event, memory_at(start), first_event_room(start, last))
          : sha1_event_size(last_event);
  const uint64_t total = uint64_t{before_last} + last_event_bytes;
  const bool usable = last_event_bytes != 0 && total <= largest_log_bytes &&
                      total <= bytes_to_address_end(memory_at(start));
  *bytes = usable ? static_cast<uint32_t>(total) : before_last;
  return true;
}

// Bytes of the events the final-events table holds: the walk stops at the
// first event without a size (each later step would meet it again), and
// before a sum that no longer fits in 32 bits.
uint32_t final_events_bytes(const void* final_table, uint32_t start, uint32_t last) {
  if (final_table == nullptr) return 0;
  EFI_FINAL_EVENTS_TABLE_HEADER header;
  if (bytes_to_address_end(final_table) < sizeof header) return 0;
  memcpy(&header, final_table, sizeof header);
  if (header.NumberOfEvents == 0) return 0;

  const uint8_t* first = memory_at(start);
  const uint64_t room = first_event_room(start, last);
  const auto* events = static_cast<const uint8_t*>(final_table) + sizeof header;
  const uint64_t events_room = bytes_to_address_end(events);
  auto count = static_cast<int32_t>(static_cast<uint32_t>(header.NumberOfEvents));
  uint32_t total = 0;
  for (; count > 0 && total < events_room; count--) {
    const uint32_t size = crypto_agile_event_size(events + total, first, room);
    if (size == 0 || size > 0xFFFFFFFFu - total) break;
    total += size;
  }
  return total;
}

// The TCG2 log when the protocol exists (false when it does not): the
// crypto-agile one, else the SHA-1 one.
bool take_tcg2_log() {
  void* interface = nullptr;
  if (boot_services()->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, &interface) !=
      EFI_SUCCESS) {
    return false;
  }
  auto* tcg2 = static_cast<EFI_TCG2_PROTOCOL*>(interface);
  EFI_PHYSICAL_ADDRESS start = 0;
  EFI_PHYSICAL_ADDRESS last = 0;
  BOOLEAN truncated = EFI_FALSE;
  if (tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &start, &last, &truncated) ==
          EFI_SUCCESS &&
      start != 0) {
    install_event_log_table(event_log_version_crypto_agile, start, last,
                            find_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID));
    return true;
  }
  start = 0;
  last = 0;
  if (tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, &start, &last, &truncated) ==
          EFI_SUCCESS &&
      start != 0) {
    install_event_log_table(event_log_version_sha1, start, last, nullptr);
  }
  return true;
}

// The confidential-computing log, crypto-agile only.
void take_cc_log() {
  void* interface = nullptr;
  if (boot_services()->LocateProtocol(&EFI_CC_MEASUREMENT_PROTOCOL_GUID, nullptr, &interface) !=
      EFI_SUCCESS) {
    return;
  }
  auto* cc = static_cast<EFI_CC_MEASUREMENT_PROTOCOL*>(interface);
  EFI_PHYSICAL_ADDRESS start = 0;
  EFI_PHYSICAL_ADDRESS last = 0;
  BOOLEAN truncated = EFI_FALSE;
  const EFI_STATUS status =
      cc->GetEventLog(cc, EFI_CC_EVENT_LOG_FORMAT_TCG_2, &start, &last, &truncated);
  const void* final_table = find_config_table(EFI_CC_FINAL_EVENTS_TABLE_GUID);
  if (status == EFI_SUCCESS && start != 0) {
    install_event_log_table(event_log_version_crypto_agile, start, last, final_table);
  }
}

}  // namespace

void collect_event_log() {
  if (!take_tcg2_log()) take_cc_log();
}

void install_event_log_table(uint32_t version, EFI_PHYSICAL_ADDRESS start,
                             EFI_PHYSICAL_ADDRESS last, const void* final_table) {
  EFI_BOOT_SERVICES* services = boot_services();
  uint32_t size = 0;
  void* block = nullptr;
  if (!log_bytes(version, start, last, &size) ||
      services->AllocatePool(EfiACPIReclaimMemory, size + event_log_record_overhead, &block) !=
          EFI_SUCCESS) {
    log_message(LOG_ERROR "ERROR: Unable to allocate memory for event log\n");
    return;
  }
  const uint32_t final_bytes =
      final_events_bytes(final_table, static_cast<uint32_t>(start), static_cast<uint32_t>(last));

  auto* record = static_cast<event_log_record*>(block);
  memset(record, 0, size + event_log_record_overhead);
  record->size = size;
  record->final_events_bytes = final_bytes;
  record->version = static_cast<uint8_t>(version);
  memcpy(event_log_bytes(record), memory_at(static_cast<uint32_t>(start)), size);

  if (services->InstallConfigurationTable(&event_log_table_guid, record) != EFI_SUCCESS) {
    services->FreePool(record);
  }
}
