// Compression of the kernel into kernel_payload: one XZ stream with a CRC32
// check and the filter chain ARM branch converter, LZMA2.
#pragma once
#include <cstdint>
#include <vector>

// An upper bound of the stream's size for a kernel of this size, known
// before compressing: LZMA2 stores data that does not compress in chunks of
// at most 64 KiB with a header of at most six bytes, and the container adds
// less than 64 KiB.
uint64_t max_stream_bytes(uint64_t kernel_bytes);

// Throws std::runtime_error naming liblzma's error code when it fails.
std::vector<uint8_t> compress_kernel(const std::vector<uint8_t>& kernel);
