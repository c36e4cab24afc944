/*
 * Serves GetRNG from a repeatable byte stream and keeps a record of the calls. The function in the
 * protocol table finds the current machine, lets it count the call or inject a status, and then
 * passes the arguments to the protocol object, which picks a result, draws the bytes and logs the
 * outcome. An injected status returns before the object is reached, so it uses up no bytes and
 * leaves no record.
 */
#include "tests/sim_firmware/rng.h"

#include "efi_guids.h"
#include "tests/sim_firmware/machine.h"

namespace sim {

namespace {

EFI_STATUS EFIAPI efi_get_rng(EFI_RNG_PROTOCOL* self, const EFI_RNG_ALGORITHM* algorithm,
                              UINTN length, uint8_t* value) {
  machine& m = machine::current();
  if (auto injected = m.enter(service::rng_get_rng)) return *injected;
  return m.rng()->get_rng(self, algorithm, length, value);
}

}  // namespace

rng_protocol::rng_protocol(const rng_setup& setup, misuse_log& misuse)
    : setup_(setup), misuse_(misuse) {
  interface_.GetRNG = efi_get_rng;
}

uint8_t rng_protocol::next_byte() {
  // The position also counts the scripted bytes, so the pattern continues from the stream index:
  // after three scripted bytes comes 3 * 151 + 7 = 460, which the cast cuts to 204.
  const uint64_t i = position_++;
  if (i < setup_.bytes.size()) return setup_.bytes[i];
  return static_cast<uint8_t>(i * 151 + 7);
}

EFI_STATUS rng_protocol::get_rng(EFI_RNG_PROTOCOL* self, const EFI_RNG_ALGORITHM* algorithm,
                                 UINTN length, uint8_t* value) {
  if (self != &interface_) misuse_.add("GetRNG with another This");
  rng_call call{rng_call::algorithm::firmware_default, length, {}, EFI_SUCCESS};
  if (algorithm != nullptr) {
    call.asked = guid_equal(*algorithm, EFI_RNG_ALGORITHM_RAW) ? rng_call::algorithm::raw
                                                               : rng_call::algorithm::other;
  }
  // The algorithm is judged before the buffer, so an unsupported algorithm with a null buffer
  // answers EFI_UNSUPPORTED.
  if (call.asked == rng_call::algorithm::other ||
      (call.asked == rng_call::algorithm::raw && !setup_.raw_algorithm)) {
    call.result = EFI_UNSUPPORTED;
  } else if (value == nullptr || length == 0) {
    call.result = EFI_INVALID_PARAMETER;
  } else {
    // The stream advances even when the configured status is a failure, so a retry gets the bytes
    // that follow.
    for (UINTN i = 0; i < length; ++i) value[i] = next_byte();
    call.written.assign(value, value + length);
    call.result = setup_.status;
  }
  calls_.push_back(call);
  return call.result;
}

}  // namespace sim
