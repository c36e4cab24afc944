// The ARM run-time ABI's names for the memory routines. The compiler calls
// these for block copies and clears it generates itself (a struct zeroed with
// {}, say), even in freestanding code. Note the ABI's argument orders:
// __aeabi_memset takes (dest, n, c), __aeabi_memclr takes (dest, n).
#include <stddef.h>
#include <string.h>

extern "C" {

void __aeabi_memcpy(void* dest, const void* src, size_t n) { memcpy(dest, src, n); }
void __aeabi_memcpy4(void* dest, const void* src, size_t n) { memcpy(dest, src, n); }
void __aeabi_memcpy8(void* dest, const void* src, size_t n) { memcpy(dest, src, n); }
void __aeabi_memmove(void* dest, const void* src, size_t n) { memmove(dest, src, n); }
void __aeabi_memmove4(void* dest, const void* src, size_t n) { memmove(dest, src, n); }
void __aeabi_memmove8(void* dest, const void* src, size_t n) { memmove(dest, src, n); }
void __aeabi_memset(void* dest, size_t n, int c) { memset(dest, c, n); }
void __aeabi_memset4(void* dest, size_t n, int c) { memset(dest, c, n); }
void __aeabi_memset8(void* dest, size_t n, int c) { memset(dest, c, n); }
void __aeabi_memclr(void* dest, size_t n) { memset(dest, 0, n); }
void __aeabi_memclr4(void* dest, size_t n) { memset(dest, 0, n); }
void __aeabi_memclr8(void* dest, size_t n) { memset(dest, 0, n); }
}
