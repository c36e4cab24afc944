// Single-call XZ unpacking with the decoder's results turned into messages.
#pragma once
#include <stddef.h>
#include <stdint.h>

using error_fn = void (*)(const char* message);

extern "C" {

// Unpacks the XZ stream at input into [output, output + output_size). Every
// failure is reported through error; returns 0 on success, -1 otherwise.
int xz_unpack_buffer(const uint8_t* input, size_t input_length, uint8_t* output, size_t output_size,
                     error_fn error);
}
