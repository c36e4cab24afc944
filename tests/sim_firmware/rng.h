// The random-number-generator protocol, EFI_RNG_PROTOCOL, on the handle
// "rng". GetRNG hands out a stream of bytes (the scenario's, then a fixed
// pattern) and records every call with the bytes it wrote.
#ifndef QUARN_SIM_RNG_H
#define QUARN_SIM_RNG_H

#include <cstdint>
#include <vector>

#include "efi_rng.h"
#include "tests/sim_firmware/misuse.h"

namespace sim {

struct rng_setup {
  // The first bytes of the stream; after them, byte i of the stream is
  // (i * 151 + 7) mod 256.
  std::vector<uint8_t> bytes;
  // EFI_RNG_ALGORITHM_RAW is offered; otherwise a call for it answers
  // EFI_UNSUPPORTED without writing.
  bool raw_algorithm = true;
  // What every call answers once it has written its bytes: a failure here
  // is a device that fails with part of an answer in the buffer.
  EFI_STATUS status = EFI_SUCCESS;
};

struct rng_call {
  enum class algorithm { firmware_default, raw, other };
  algorithm asked;
  uint64_t length;
  std::vector<uint8_t> written;  // the bytes written into the caller's buffer
  EFI_STATUS result;
};

class rng_protocol {
 public:
  rng_protocol(const rng_setup& setup, misuse_log& misuse);
  rng_protocol(const rng_protocol&) = delete;
  rng_protocol& operator=(const rng_protocol&) = delete;

  EFI_RNG_PROTOCOL* interface() { return &interface_; }

  // The protocol member, after the machine has counted the call.
  EFI_STATUS get_rng(EFI_RNG_PROTOCOL* self, const EFI_RNG_ALGORITHM* algorithm, UINTN length,
                     uint8_t* value);

  // Inspection.
  const std::vector<rng_call>& calls() const { return calls_; }

 private:
  uint8_t next_byte();

  rng_setup setup_;
  misuse_log& misuse_;
  uint64_t position_ = 0;
  std::vector<rng_call> calls_;
  EFI_RNG_PROTOCOL interface_{};
};

}  // namespace sim

#endif
