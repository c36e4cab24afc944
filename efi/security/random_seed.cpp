#include "efi/security/random_seed.h"

#include <string.h>

#include "efi/entry/system_table.h"
#include "efi/text/messages.h"
#include "efi_guids.h"
#include "efi_memory.h"
#include "efi_rng.h"

namespace {

const CHAR16 random_seed_variable[] = u"RandomSeed";
constexpr uint32_t header_bytes = sizeof(random_seed_record);

// Header and the room of every source; a length beyond 32 bits becomes
// 0xFFFFFFFF, which the firmware refuses.
uint32_t record_length(bool rng_found, uint64_t variable_bytes, uint32_t earlier_bytes) {
  const uint64_t length = uint64_t{header_bytes} + (rng_found ? random_seed_rng_bytes : 0) +
                          variable_bytes + earlier_bytes;
  return length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(length);
}

// The seed bytes of an earlier table that can be merged: 0 when there is no
// table or its size is 0 or above the merge limit.
uint32_t mergeable_seed_bytes(const void* earlier) {
  if (earlier == nullptr) return 0;
  uint32_t size = 0;
  memcpy(&size, earlier, sizeof size);
  return size <= random_seed_merge_limit ? size : 0;
}

// The zeroing happens before the memory goes back to the firmware, which
// the compiler cannot see through, so it is never dropped.
void wipe(void* bytes, uint32_t count) { memset(bytes, 0, count); }

// A record that is not installed: zeroed whole and freed, with the warnings.
void discard_record(random_seed_record* record, uint32_t length, const void* earlier) {
  wipe(record, length);
  boot_services()->FreePool(record);
  log_message(LOG_WARNING "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n");
  if (earlier != nullptr)
    log_message(LOG_WARNING "WARNING: Retaining bootloader-supplied seed only");
}

// 32 bytes of the raw algorithm, or of the default one when the raw one is
// unsupported, into room. A failed call's room is zeroed (it may hold part
// of an answer); later sources overwrite it.
EFI_STATUS take_rng_bytes(EFI_RNG_PROTOCOL* rng, uint8_t* room) {
  EFI_STATUS status = rng->GetRNG(rng, &EFI_RNG_ALGORITHM_RAW, random_seed_rng_bytes, room);
  if (status == EFI_UNSUPPORTED) status = rng->GetRNG(rng, nullptr, random_seed_rng_bytes, room);
  if (status != EFI_SUCCESS) wipe(room, random_seed_rng_bytes);
  return status;
}

// Reads the variable's probed_bytes into room and deletes it. The bytes are
// kept (their count in *taken) only when both calls succeeded; otherwise the
// room is zeroed, so that a value whose deletion failed is never used.
EFI_STATUS take_variable_bytes(uint32_t probed_bytes, uint8_t* room, uint32_t* taken) {
  EFI_RUNTIME_SERVICES* runtime = runtime_services();
  UINTN size = probed_bytes;
  EFI_STATUS status =
      runtime->GetVariable(random_seed_variable, &random_seed_table_guid, nullptr, &size, room);
  // Success with more bytes than the room held is a firmware fault: the
  // value is not trusted, and not deleted either.
  if (status == EFI_SUCCESS && size > probed_bytes) status = EFI_BAD_BUFFER_SIZE;
  if (status == EFI_SUCCESS) {
    status = runtime->SetVariable(random_seed_variable, &random_seed_table_guid, 0, 0, nullptr);
  }
  if (status != EFI_SUCCESS) {
    wipe(room, probed_bytes);
    *taken = 0;
    return status;
  }
  *taken = static_cast<uint32_t>(size);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS install_random_seed() {
  EFI_BOOT_SERVICES* services = boot_services();

  void* interface = nullptr;
  const EFI_STATUS rng_status =
      services->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &interface);
  auto* rng = rng_status == EFI_SUCCESS ? static_cast<EFI_RNG_PROTOCOL*>(interface) : nullptr;

  UINTN variable_bytes = 0;
  runtime_services()->GetVariable(random_seed_variable, &random_seed_table_guid, nullptr,
                                  &variable_bytes, nullptr);
  if (rng_status != EFI_SUCCESS && variable_bytes == 0) return rng_status;

  void* earlier = find_config_table(random_seed_table_guid);
  const uint32_t earlier_bytes = mergeable_seed_bytes(earlier);

  const uint32_t length = record_length(rng_status == EFI_SUCCESS, variable_bytes, earlier_bytes);
  void* block = nullptr;
  EFI_STATUS status = services->AllocatePool(EfiACPIReclaimMemory, length, &block);
  if (status != EFI_SUCCESS) {
    log_message(LOG_WARNING "WARNING: Failed to allocate memory for RNG seed.\n");
    if (earlier != nullptr)
      log_message(LOG_WARNING "WARNING: Retaining bootloader-supplied seed only");
    return status;
  }
  auto* record = static_cast<random_seed_record*>(block);
  uint8_t* seed = random_seed_bytes(record);
  // Room a source leaves unused holds zeros, not what the pool held before.
  wipe(record, length);

  uint32_t gathered = 0;
  EFI_STATUS last_failure = rng_status;
  if (rng != nullptr) {
    status = take_rng_bytes(rng, seed);
    if (status == EFI_SUCCESS) {
      gathered = random_seed_rng_bytes;
    } else {
      last_failure = status;
    }
  }
  if (variable_bytes != 0) {
    uint32_t taken = 0;
    status = take_variable_bytes(static_cast<uint32_t>(variable_bytes), seed + gathered, &taken);
    if (status == EFI_SUCCESS) {
      gathered += taken;
    } else {
      last_failure = status;
    }
  }

  if (gathered == 0) {
    discard_record(record, length, earlier);
    return last_failure != EFI_SUCCESS ? last_failure : EFI_NOT_FOUND;
  }

  if (earlier_bytes != 0) {
    memcpy(seed + gathered, static_cast<const uint8_t*>(earlier) + header_bytes, earlier_bytes);
    gathered += earlier_bytes;
  }
  record->size = gathered;
  status = services->InstallConfigurationTable(&random_seed_table_guid, record);
  if (status != EFI_SUCCESS) {
    discard_record(record, length, earlier);
    return status;
  }

  // The new record has replaced the earlier table, whose seed lives on only
  // inside it.
  if (earlier_bytes != 0) {
    wipe(static_cast<uint8_t*>(earlier) + header_bytes, earlier_bytes);
    services->FreePool(earlier);
  }
  return EFI_SUCCESS;
}

EFI_STATUS rng_fill(uint32_t size, uint8_t* buffer) {
  void* interface = nullptr;
  const EFI_STATUS status =
      boot_services()->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &interface);
  if (status != EFI_SUCCESS) return status;
  auto* rng = static_cast<EFI_RNG_PROTOCOL*>(interface);
  return rng->GetRNG(rng, nullptr, size, buffer);
}
