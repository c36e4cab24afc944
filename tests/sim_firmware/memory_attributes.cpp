/*
 * Implements the memory-attribute protocol on a map from page number to attribute bits. The three
 * EFIAPI functions are what the code under test calls through the interface; being plain
 * functions, they reach their object through the current machine. Each first enters the service,
 * which may yield an injected status, then checks the This pointer, then runs the matching method
 * and records the outcome. The methods validate the whole range before they read or change a page.
 */
#include "tests/sim_firmware/memory_attributes.h"

#include <stdexcept>

#include "efi_memory.h"
#include "tests/sim_firmware/machine.h"

namespace sim {

namespace {

constexpr uint64_t handled_attributes = EFI_MEMORY_RP | EFI_MEMORY_RO | EFI_MEMORY_XP;

bool whole_pages(uint64_t value) { return value % page_bytes == 0; }

// The machine's protocol, when self is its interface.
memory_attribute_protocol* protocol_of(machine& m, EFI_MEMORY_ATTRIBUTE_PROTOCOL* self) {
  // Null when the machine has no such protocol; that and a foreign pointer are both reported as
  // misuse.
  memory_attribute_protocol* p = m.memory_attributes();
  if (p == nullptr || self != p->interface()) {
    m.report_misuse("memory-attribute protocol called with a This it did not hand out");
    return nullptr;
  }
  return p;
}

EFI_STATUS EFIAPI get_memory_attributes(EFI_MEMORY_ATTRIBUTE_PROTOCOL* self,
                                        EFI_PHYSICAL_ADDRESS base, uint64_t length,
                                        uint64_t* attributes) {
  machine& m = machine::current();
  const service which = service::memory_attribute_get;
  const std::optional<EFI_STATUS> injected = m.enter(which);
  memory_attribute_protocol* p = protocol_of(m, self);
  // An injected status takes precedence over the answer for a bad This. The call leaves through
  // here without an entry in calls_.
  if (p == nullptr) return injected.value_or(EFI_INVALID_PARAMETER);
  if (injected) return p->record({which, base, length, 0, *injected});
  uint64_t answer = 0;
  const EFI_STATUS result = p->get(base, length, &answer);
  // The answer passes through a local, so a failed query leaves the caller's variable as it was
  // and is recorded with 0.
  if (result == EFI_SUCCESS) *attributes = answer;
  return p->record({which, base, length, result == EFI_SUCCESS ? answer : 0, result});
}

EFI_STATUS EFIAPI set_memory_attributes(EFI_MEMORY_ATTRIBUTE_PROTOCOL* self,
                                        EFI_PHYSICAL_ADDRESS base, uint64_t length,
                                        uint64_t attributes) {
  machine& m = machine::current();
  const service which = service::memory_attribute_set;
  const std::optional<EFI_STATUS> injected = m.enter(which);
  memory_attribute_protocol* p = protocol_of(m, self);
  if (p == nullptr) return injected.value_or(EFI_INVALID_PARAMETER);
  // An injected failure is recorded with the caller's arguments, but the pages stay unchanged.
  if (injected) return p->record({which, base, length, attributes, *injected});
  return p->record({which, base, length, attributes, p->set(base, length, attributes)});
}

EFI_STATUS EFIAPI clear_memory_attributes(EFI_MEMORY_ATTRIBUTE_PROTOCOL* self,
                                          EFI_PHYSICAL_ADDRESS base, uint64_t length,
                                          uint64_t attributes) {
  machine& m = machine::current();
  const service which = service::memory_attribute_clear;
  const std::optional<EFI_STATUS> injected = m.enter(which);
  memory_attribute_protocol* p = protocol_of(m, self);
  if (p == nullptr) return injected.value_or(EFI_INVALID_PARAMETER);
  if (injected) return p->record({which, base, length, attributes, *injected});
  return p->record({which, base, length, attributes, p->clear(base, length, attributes)});
}

}  // namespace

memory_attribute_protocol::memory_attribute_protocol(const memory_attribute_setup& setup) {
  interface_.GetMemoryAttributes = get_memory_attributes;
  interface_.SetMemoryAttributes = set_memory_attributes;
  interface_.ClearMemoryAttributes = clear_memory_attributes;
  for (const attribute_range& r : setup.mapped) {
    if (!whole_pages(r.start) || !whole_pages(r.bytes) ||
        (r.attributes & ~handled_attributes) != 0) {
      throw std::invalid_argument("memory-attribute range: whole pages and RP, RO, XP only");
    }
    // Start 0x200000 with 0x3000 bytes fills pages 512, 513 and 514. Plain assignment lets a later
    // range replace the bits of an earlier one instead of adding to them.
    for (uint64_t page = r.start / page_bytes; page < (r.start + r.bytes) / page_bytes; ++page) {
      pages_[page] = r.attributes;
    }
  }
}

// The whole range must be mapped. The walk stops at the first page that is
// not, so a huge length costs no more than the mapped pages.
EFI_STATUS memory_attribute_protocol::check_range(uint64_t base, uint64_t length) const {
  if (length == 0 || !whole_pages(base) || !whole_pages(length)) return EFI_INVALID_PARAMETER;
  // Guards the sum in the loop below. With base 0xFFFFFFFFFFFFF000 and length 0x1000 the sum would
  // wrap to 0, the loop would not run, and an unmapped range would pass.
  if (length > UINT64_MAX - base) return EFI_UNSUPPORTED;
  for (uint64_t page = base / page_bytes; page < (base + length) / page_bytes; ++page) {
    if (pages_.count(page) == 0) return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS memory_attribute_protocol::get(uint64_t base, uint64_t length,
                                          uint64_t* attributes) const {
  if (attributes == nullptr) return EFI_INVALID_PARAMETER;
  const EFI_STATUS status = check_range(base, length);
  if (status != EFI_SUCCESS) return status;
  // check_range has found the pages mapped, so at() does not throw here. The first page sets the
  // value the rest must equal: RO followed by RO and XP has no single answer.
  const uint64_t first = pages_.at(base / page_bytes);
  for (uint64_t page = base / page_bytes; page < (base + length) / page_bytes; ++page) {
    if (pages_.at(page) != first) return EFI_NO_MAPPING;
  }
  *attributes = first;
  return EFI_SUCCESS;
}

// Shared by set and clear. All checks come before the first write, so a refused call leaves no
// page half done. On a page holding RO, setting XP gives RO and XP; clearing RO from that leaves
// XP.
EFI_STATUS memory_attribute_protocol::change(uint64_t base, uint64_t length, uint64_t attributes,
                                             bool set) {
  if (attributes == 0 || (attributes & ~handled_attributes) != 0) return EFI_INVALID_PARAMETER;
  const EFI_STATUS status = check_range(base, length);
  if (status != EFI_SUCCESS) return status;
  for (uint64_t page = base / page_bytes; page < (base + length) / page_bytes; ++page) {
    uint64_t& held = pages_.at(page);
    held = set ? (held | attributes) : (held & ~attributes);
  }
  return EFI_SUCCESS;
}

EFI_STATUS memory_attribute_protocol::set(uint64_t base, uint64_t length, uint64_t attributes) {
  return change(base, length, attributes, true);
}

EFI_STATUS memory_attribute_protocol::clear(uint64_t base, uint64_t length, uint64_t attributes) {
  return change(base, length, attributes, false);
}

// Hands the result back so that the protocol functions can record and return in one step.
EFI_STATUS memory_attribute_protocol::record(const memory_attribute_call& call) {
  calls_.push_back(call);
  return call.result;
}

// Any address within a page will do: 0x201234 looks up page 513. An empty result means unmapped,
// while 0 means mapped with none of the three attributes.
std::optional<uint64_t> memory_attribute_protocol::attributes_at(uint64_t address) const {
  auto it = pages_.find(address / page_bytes);
  if (it == pages_.end()) return std::nullopt;
  return it->second;
}

}  // namespace sim
