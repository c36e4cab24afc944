// placeholder
#include "xz.h"
uint32_t crc32_table[256];
void xz_crc32_init() {}
uint32_t xz_crc32(const uint8_t*, size_t, uint32_t crc) { return crc; }
