// run_decompression through its interface, on a stream the xz command made
// at build time (decompression_payload.S): the payload and its
// payload_size_word where the image's link puts them, a heap and an output
// area of this program's own. The argument names the case; this program's
// halt_with_message checks the message and that nothing was written past the
// output area, then ends QEMU with status 42, so a driver that returns
// instead of halting (status 1) is told apart from one that hangs (timeout).
#include <stdint.h>

#include "decompress/run_decompression.h"
#include "runner/runner.h"
#include "runner/semihosting.h"

extern "C" uint8_t payload_start[];
extern "C" uint8_t payload_end[];
extern "C" const uint8_t expected_start[];
extern "C" const uint8_t expected_end[];

namespace {

constexpr int halted_status = 42;
constexpr uint32_t heap_bytes = 0x10000;
constexpr uint32_t output_room = 0x20000;
constexpr uint32_t guard_bytes = 256;
constexpr uint8_t guard_value = 0xA5;
constexpr uint32_t machine = 0x1234;

alignas(8) uint8_t heap[heap_bytes];
uint8_t output[output_room + guard_bytes];

struct decompression_case {
  const char* name;
  int32_t size_word_change;  // payload_size_word = the data's length + this
  uint32_t heap_size;
  bool damage_magic;         // the stream's first byte flipped
  const char* halt_message;  // null: the driver must return 0
};

const decompression_case cases[] = {
    {"exact-size", 0, heap_bytes, false, nullptr},
    {"one-byte-more", -1, heap_bytes, false, "XZ-compressed data is corrupt"},
    {"heap-too-small", 0, 4096, false, "XZ decompressor ran out of memory"},
    {"not-xz", 0, heap_bytes, true, "Input is not in the XZ format (wrong magic bytes)"},
};

const decompression_case* running = nullptr;
uint32_t output_size = 0;

uint32_t data_length() { return static_cast<uint32_t>(expected_end - expected_start); }

// payload_size_word follows the stream directly, at no particular alignment.
void write_size_word(uint32_t size) {
  uint8_t* word = payload_end - 4;
  for (int i = 0; i < 4; ++i) word[i] = static_cast<uint8_t>(size >> (8 * i));
}

// Every byte from the end of the output area on is still the guard.
bool guard_intact() {
  for (uint32_t i = output_size; i < sizeof output; ++i) {
    if (output[i] != guard_value) {
      print("FAIL: written past the output area at +");
      print_hex(i);
      print("\n");
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" [[noreturn]] void halt_with_message(const char* message) {
  print("halt_with_message: ");
  print(message);
  print("\n");
  const bool expected = running != nullptr && running->halt_message != nullptr &&
                        same_text(message, running->halt_message);
  if (!expected) print("FAIL: not the halt this case expects\n");
  const bool intact = guard_intact();
  semihosting_exit(expected && intact ? halted_status : 1);
}

int test_main(const char* arguments) {
  for (const decompression_case& c : cases) {
    if (same_text(arguments, c.name)) running = &c;
  }
  if (running == nullptr) {
    print("FAIL: unknown case\n");
    return 2;
  }
  output_size = data_length() + running->size_word_change;
  if (output_size > output_room) {
    print("FAIL: the test data do not fit the output area\n");
    return 2;
  }
  write_size_word(output_size);
  if (running->damage_magic) payload_start[0] ^= 0xFF;
  for (uint8_t& byte : output) byte = guard_value;

  const uintptr_t heap_from = reinterpret_cast<uintptr_t>(heap);
  const int result = run_decompression(output, heap_from, heap_from + running->heap_size, machine);
  if (running->halt_message != nullptr) {
    print("FAIL: run_decompression returned instead of halting\n");
    return 1;
  }
  check_equal("result", 0, static_cast<uint32_t>(result), 0);
  for (uint32_t i = 0; i < output_size; ++i) {
    if (!check_equal("output byte", i, output[i], expected_start[i])) break;
  }
  check_equal("nothing past the output area", 0, guard_intact(), 1);
  check_equal("output_base", 0, output_base, reinterpret_cast<uintptr_t>(output));
  check_equal("machine_number", 0, machine_number, machine);
  return any_check_failed() ? 1 : 0;
}
