// Compression of the kernel into kernel_payload: one XZ stream with a CRC32
// check and the filter chain ARM branch converter, LZMA2.
#pragma once
#include <cstdint>
#include <vector>

std::vector<uint8_t> compress_kernel(const std::vector<uint8_t>& kernel);
