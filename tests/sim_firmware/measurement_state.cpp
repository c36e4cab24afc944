/*
 * Holds the event logs and the record of measurements behind the simulated TCG2 and
 * confidential-computing measurement protocols. Logs are copied into firmware-owned pool memory at
 * construction, and get_event_log() later hands out their addresses. hash_log_extend_event()
 * copies the event and the measured data into a record for the tests and computes no digest. Bad
 * calls come back as a status, and some also go to the misuse log.
 */
#include "tests/sim_firmware/measurement_state.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

// The two protocols' event headers are laid out alike, so one reading serves
// both.
static_assert(sizeof(EFI_CC_EVENT_HEADER) == sizeof(EFI_TCG2_EVENT_HEADER));
// Lets event_header_index() read MrIndex through the PCRIndex field.
static_assert(offsetof(EFI_CC_EVENT_HEADER, MrIndex) == offsetof(EFI_TCG2_EVENT_HEADER, PCRIndex));
static_assert(EFI_CC_EVENT_HEADER_VERSION == EFI_TCG2_EVENT_HEADER_VERSION);
static_assert(offsetof(EFI_CC_EVENT, Header) == offsetof(EFI_TCG2_EVENT, Header));

// Size and header of EFI_TCG2_EVENT / EFI_CC_EVENT.
constexpr uint32_t event_head_bytes = 4 + sizeof(EFI_TCG2_EVENT_HEADER);

// Valid only for addresses that are real host memory, so callers check with readable() first.
const uint8_t* host_bytes(uint64_t address) {
  return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
}

}  // namespace

std::optional<uint32_t> event_header_index(const void* event) {
  if (event == nullptr) return std::nullopt;
  EFI_TCG2_EVENT_HEADER header;
  // Copied because the caller's event may lie at any alignment. The whole header is read before
  // any field is checked, so the event must be at least that long.
  memcpy(&header, static_cast<const uint8_t*>(event) + offsetof(EFI_TCG2_EVENT, Header),
         sizeof header);
  if (header.HeaderSize != sizeof(EFI_TCG2_EVENT_HEADER) ||
      header.HeaderVersion != EFI_TCG2_EVENT_HEADER_VERSION) {
    return std::nullopt;
  }
  const uint32_t index = header.PCRIndex;  // a copy: the packed field is not aligned
  return index;
}

EFI_PHYSICAL_ADDRESS place_firmware_bytes(memory_model& memory, uint32_t type,
                                          const std::vector<uint8_t>& bytes) {
  void* block = nullptr;
  // Empty input still requests one byte, so an empty log has a block and an address of its own.
  if (memory.allocate_pool(type, std::max<size_t>(bytes.size(), 1), &block, owner::firmware) !=
      EFI_SUCCESS) {
    throw std::runtime_error("no RAM for the firmware's measurement data");
  }
  if (!bytes.empty()) memcpy(block, bytes.data(), bytes.size());
  return reinterpret_cast<uintptr_t>(block);
}

measurement_state::measurement_state(const measurement_setup& setup, memory_model& memory,
                                     misuse_log& misuse)
    : memory_(memory), misuse_(misuse) {
  for (const event_log& log : setup.logs) {
    logs_.push_back({log, place_firmware_bytes(memory, EfiBootServicesData, log.bytes)});
  }
}

EFI_PHYSICAL_ADDRESS measurement_state::log_address(uint32_t format) const {
  for (const placed_log& p : logs_) {
    if (p.log.format == format) return p.address;
  }
  // 0 stands for a format without a log. With duplicate formats the first one wins, as in
  // get_event_log().
  return 0;
}

EFI_STATUS measurement_state::get_event_log(uint32_t format, EFI_PHYSICAL_ADDRESS* location,
                                            EFI_PHYSICAL_ADDRESS* last_entry, BOOLEAN* truncated) {
  // Recorded before any check, so tests also see requests for formats that are not offered.
  formats_asked_.push_back(format);
  const auto it = std::find_if(logs_.begin(), logs_.end(),
                               [format](const placed_log& p) { return p.log.format == format; });
  if (it == logs_.end()) return EFI_INVALID_PARAMETER;
  if (location == nullptr || last_entry == nullptr || truncated == nullptr) {
    misuse_.add("GetEventLog without room for all of its answers");
    return EFI_INVALID_PARAMETER;
  }
  const event_log& log = it->log;
  *truncated = log.truncated ? EFI_TRUE : EFI_FALSE;
  // Success with a location of 0 is a deliberate answer here. Otherwise last_entry is an offset
  // into the log: a log at 0x1000 with offset 0x40 reports 0x1040, and one without the offset
  // reports 0.
  if (log.no_location) {
    *location = 0;
    *last_entry = 0;
  } else {
    *location = it->address;
    *last_entry = log.last_entry ? it->address + *log.last_entry : 0;
  }
  return EFI_SUCCESS;
}

bool measurement_state::readable(uint64_t address, uint64_t length) const {
  if (length == 0) return true;
  // Rejects a range that wraps past the top of the address space, which would otherwise pass the
  // end comparison below.
  if (address + length < address) return false;
  for (const region& r : memory_.regions()) {
    // The range must fit inside one backed region and may touch its end: in 0x1000 to 0x3000,
    // address 0x2000 allows a length of 0x1000 but not 0x1001.
    if (r.backed && address >= r.start && address + length <= r.end()) return true;
  }
  return false;
}

EFI_STATUS measurement_state::hash_log_extend_event(uint64_t flags, EFI_PHYSICAL_ADDRESS data,
                                                    uint64_t data_length, const void* event,
                                                    bool header_valid) {
  // Starts as a success and is stored on every path, rejected calls included. The flags are
  // recorded, not interpreted.
  measurement_call call{flags, data, data_length, {}, {}, EFI_SUCCESS};
  if (event == nullptr) {
    call.result = EFI_INVALID_PARAMETER;
    measurements_.push_back(std::move(call));
    return measurements_.back().result;
  }

  uint32_t size = 0;
  memcpy(&size, event, sizeof size);
  // At least the size field and header are copied, so an event that claims 0 bytes still shows its
  // header in the record.
  uint64_t copied = std::max(size, event_head_bytes);
  const allocation* block = memory_.pool_block(event);
  // Clamped to the pool block so that the copy does not read past it. This alone is a misuse and
  // leaves the result unchanged.
  if (block != nullptr && copied > block->bytes) {
    misuse_.add("HashLogExtendEvent with an event larger than its pool block");
    copied = block->bytes;
  }
  const auto* event_bytes = static_cast<const uint8_t*>(event);
  call.event.assign(event_bytes, event_bytes + copied);

  // Checked before the copy, since reading an address that is not backed could crash the test
  // process.
  if (!readable(data, data_length)) {
    misuse_.add("HashLogExtendEvent over memory that is not RAM");
    call.result = EFI_INVALID_PARAMETER;
  } else {
    if (data_length != 0) call.data.assign(host_bytes(data), host_bytes(data) + data_length);
    // Judged after the data is copied, so a call refused for its header still shows what it tried
    // to measure.
    if (!header_valid || size < event_head_bytes) call.result = EFI_INVALID_PARAMETER;
  }
  measurements_.push_back(std::move(call));
  // call has been moved from, so the status is read from the stored record.
  return measurements_.back().result;
}

}  // namespace sim
