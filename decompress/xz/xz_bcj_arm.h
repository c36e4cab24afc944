// The ARM branch converter: the encoder turned the relative target of every
// BL instruction into an absolute one, so that calls to the same function
// look alike and compress better; the decoder turns them back.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Converts buf[0, size), which starts at position start of the filtered
// data. Only whole 4-byte words are converted; a shorter tail stays as it is.
void bcj_arm_decode(uint8_t* buf, size_t size, uint32_t start);

// The same conversion fused with the CRC-32 of the converted bytes, in one
// pass: returns xz_crc32(buf, size, crc) of the result.
uint32_t bcj_arm_decode_crc32(uint8_t* buf, size_t size, uint32_t start, uint32_t crc);
