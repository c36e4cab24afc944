// Reading the kernel file: only a regular file, its size taken from the file
// system before a byte is read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Throws std::runtime_error, naming the path, for anything but a non-empty
// regular file of at most max_bytes bytes that reads in full.
std::vector<uint8_t> read_kernel(const std::string& path, uint64_t max_bytes);

// Whether the bytes begin with the ELF magic.
bool is_elf(const std::vector<uint8_t>& bytes);
