#include "run_decompression.h"

#include "char_output.h"
#include "halt.h"
#include "heap.h"
#include "xz/xz_fields.h"
#include "xz_unpack_buffer.h"

// The XZ stream and payload_size_word, placed by the image's link; reached
// through the global offset table like the rest of this code's data.
extern "C" const uint8_t payload_start[];
extern "C" const uint8_t payload_end[];

uintptr_t output_base;
uint32_t machine_number;

extern "C" int run_decompression(uint8_t* output, uintptr_t heap_from, uintptr_t heap_to,
                                 uint32_t machine) {
  output_base = reinterpret_cast<uintptr_t>(output);
  heap_start = heap_from;
  heap_limit = heap_to;
  machine_number = machine;

  emit_text("Uncompressing Quarn...");
  const uint32_t output_size = read_le32(payload_end - 4);  // payload_size_word
  // The input covers the stream and payload_size_word; the decoder stops at
  // the stream's end.
  if (xz_unpack_buffer(payload_start, static_cast<size_t>(payload_end - payload_start), output,
                       output_size, halt_with_message) != 0) {
    halt_with_message("decompressor returned an error");
  }
  emit_text(" done, booting the kernel.\n");
  return 0;
}
