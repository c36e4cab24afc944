// Measurements into the TPM or a confidential-computing measurement register.
//
// EFI_TCG2_PROTOCOL is preferred; EFI_CC_MEASUREMENT_PROTOCOL is looked for
// only when it is absent, and its register for the PCR comes from
// MapPcrToMrIndex. Both take the same event layout: EFI_TCG2_EVENT (or
// EFI_CC_EVENT, with MrIndex in place of PCRIndex) whose data is a
// TCG_PCClientTaggedEvent.
#include "efi/security/measurement.h"

#include <stddef.h>
#include <string.h>

#include "efi/entry/system_table.h"
#include "efi/text/messages.h"
#include "efi_guids.h"
#include "efi_measurement.h"
#include "efi_memory.h"

const tagged_event_template tagged_event_table[tagged_event_count] = {
    {9, 0x8F3B22EC, 13, "Quarn initrd"},
    {9, 0x8F3B22ED, 26, "LOADED_IMAGE::LoadOptions"},
};

namespace {

// The tagged event follows the event header; its text follows its own head.
constexpr uint32_t tagged_event_offset = offsetof(EFI_TCG2_EVENT, Event);
constexpr uint32_t description_offset =
    tagged_event_offset + offsetof(TCG_PCClientTaggedEvent, taggedEventData);
static_assert(description_offset == 26);
static_assert(offsetof(EFI_CC_EVENT, Event) == tagged_event_offset);
static_assert(offsetof(EFI_CC_EVENT_HEADER, MrIndex) == offsetof(EFI_TCG2_EVENT_HEADER, PCRIndex));

// The protocol a measurement goes through: one of the two, never both.
struct measuring_protocol {
  EFI_TCG2_PROTOCOL* tcg2;
  EFI_CC_MEASUREMENT_PROTOCOL* cc;
};

void* locate_protocol(const EFI_GUID& guid) {
  void* interface = nullptr;
  if (boot_services()->LocateProtocol(&guid, nullptr, &interface) != EFI_SUCCESS) {
    return nullptr;
  }
  return interface;
}

// False when the firmware has neither protocol.
bool find_measuring_protocol(measuring_protocol* protocol) {
  protocol->tcg2 = static_cast<EFI_TCG2_PROTOCOL*>(locate_protocol(EFI_TCG2_PROTOCOL_GUID));
  protocol->cc = nullptr;
  if (protocol->tcg2 != nullptr) {
    return true;
  }
  protocol->cc =
      static_cast<EFI_CC_MEASUREMENT_PROTOCOL*>(locate_protocol(EFI_CC_MEASUREMENT_PROTOCOL_GUID));
  return protocol->cc != nullptr;
}

// The index for the event header: the PCR itself for TCG2, the register
// MapPcrToMrIndex gives for it under CC.
EFI_STATUS register_index(const measuring_protocol& protocol, uint32_t pcr, uint32_t* index) {
  if (protocol.tcg2 != nullptr) {
    *index = pcr;
    return EFI_SUCCESS;
  }
  EFI_CC_MR_INDEX mr_index = 0;
  EFI_STATUS status = protocol.cc->MapPcrToMrIndex(protocol.cc, pcr, &mr_index);
  *index = mr_index;
  return status;
}

void fill_event(void* buffer, const tagged_event_template& row, uint32_t index) {
  auto* event = static_cast<EFI_TCG2_EVENT*>(buffer);
  event->Size = description_offset + row.description_length;
  event->Header.HeaderSize = sizeof(EFI_TCG2_EVENT_HEADER);
  event->Header.HeaderVersion = EFI_TCG2_EVENT_HEADER_VERSION;
  event->Header.PCRIndex = index;
  event->Header.EventType = EV_EVENT_TAG;
  auto* tagged = reinterpret_cast<TCG_PCClientTaggedEvent*>(event->Event);
  tagged->taggedEventID = row.tagged_event_id;
  tagged->taggedEventDataSize = row.description_length;
  memcpy(static_cast<uint8_t*>(buffer) + description_offset, row.description,
         row.description_length);
}

// Flags 0: the data is no PE/COFF image, and the event is to be logged too.
EFI_STATUS hash_log_extend(const measuring_protocol& protocol, uint32_t address, uint32_t size,
                           void* event) {
  const EFI_PHYSICAL_ADDRESS data = address;
  const uint64_t data_length = size;
  if (protocol.tcg2 != nullptr) {
    return protocol.tcg2->HashLogExtendEvent(protocol.tcg2, 0, data, data_length,
                                             static_cast<EFI_TCG2_EVENT*>(event));
  }
  return protocol.cc->HashLogExtendEvent(protocol.cc, 0, data, data_length,
                                         static_cast<EFI_CC_EVENT*>(event));
}

EFI_STATUS report_failure(uint32_t event, EFI_STATUS status) {
  log_message(LOG_WARNING "WARNING: Failed to measure data for event %d: 0x%lx\n",
              static_cast<int32_t>(event), efi_status_word(status));
  return status;
}

}  // namespace

EFI_STATUS measure_tagged_data(uint32_t address, uint32_t size, uint32_t event) {
  if (event >= tagged_event_count) {
    return EFI_INVALID_PARAMETER;
  }
  const tagged_event_template& row = tagged_event_table[event];

  measuring_protocol protocol;
  if (!find_measuring_protocol(&protocol)) {
    return EFI_UNSUPPORTED;
  }
  uint32_t index = 0;
  EFI_STATUS status = register_index(protocol, row.pcr_index, &index);
  if (status != EFI_SUCCESS) {
    return report_failure(event, status);
  }

  EFI_BOOT_SERVICES* boot = boot_services();
  void* buffer = nullptr;
  status = boot->AllocatePool(EfiLoaderData, description_offset + row.description_length, &buffer);
  if (status != EFI_SUCCESS) {
    return report_failure(event, status);
  }
  fill_event(buffer, row, index);
  status = hash_log_extend(protocol, address, size, buffer);
  boot->FreePool(buffer);
  if (status != EFI_SUCCESS) {
    return report_failure(event, status);
  }
  return EFI_SUCCESS;
}
