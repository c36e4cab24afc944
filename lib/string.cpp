// Memory and string routines shared by the boot wrapper, the EFI stub, libfdt
// and the XZ decoder. POSIX semantics; bytes compare as unsigned char, and
// every comparison returns -1, 0 or 1.
//
// These run before the global offset table is adjusted and keep no data.
// The build passes -ffreestanding, so the compiler does not turn the loops
// below back into calls to themselves.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace {

using word = uint32_t;

bool word_aligned(const void* a, const void* b) {
  return ((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b)) & (sizeof(word) - 1)) ==
         0;
}

int sign_of_difference(unsigned char a, unsigned char b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Copies n bytes upward; safe for overlapping ranges when dest is below src.
void copy_forward(unsigned char* d, const unsigned char* s, size_t n) {
  if (word_aligned(d, s)) {
    for (; n >= 4 * sizeof(word); n -= 4 * sizeof(word)) {
      const word* sw = reinterpret_cast<const word*>(s);
      word a = sw[0], b = sw[1], c = sw[2], e = sw[3];
      word* dw = reinterpret_cast<word*>(d);
      dw[0] = a;
      dw[1] = b;
      dw[2] = c;
      dw[3] = e;
      d += 4 * sizeof(word);
      s += 4 * sizeof(word);
    }
  }
  while (n--) *d++ = *s++;
}

}  // namespace

extern "C" {

void* memcpy(void* dest, const void* src, size_t n) {
  copy_forward(static_cast<unsigned char*>(dest), static_cast<const unsigned char*>(src), n);
  return dest;
}

void* memmove(void* dest, const void* src, size_t n) {
  unsigned char* d = static_cast<unsigned char*>(dest);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  if (d <= s || d >= s + n) {
    copy_forward(d, s, n);
  } else {
    while (n--) d[n] = s[n];
  }
  return dest;
}

void* memset(void* dest, int c, size_t n) {
  unsigned char* d = static_cast<unsigned char*>(dest);
  const unsigned char byte = static_cast<unsigned char>(c);
  if (word_aligned(d, d)) {
    const word pattern = byte * 0x01010101u;
    for (; n >= sizeof(word); n -= sizeof(word)) {
      *reinterpret_cast<word*>(d) = pattern;
      d += sizeof(word);
    }
  }
  while (n--) *d++ = byte;
  return dest;
}

int memcmp(const void* a, const void* b, size_t n) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return sign_of_difference(x[i], y[i]);
  }
  return 0;
}

void* memchr(const void* s, int c, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(s);
  const unsigned char byte = static_cast<unsigned char>(c);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == byte) return const_cast<unsigned char*>(p + i);
  }
  return nullptr;
}

size_t strlen(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

size_t strnlen(const char* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

int strncmp(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]);
    const unsigned char y = static_cast<unsigned char>(b[i]);
    if (x != y) return sign_of_difference(x, y);
    if (x == 0) break;
  }
  return 0;
}

int strcmp(const char* a, const char* b) { return strncmp(a, b, SIZE_MAX); }

char* strrchr(const char* s, int c) {
  const char ch = static_cast<char>(c);
  const char* last = nullptr;
  for (;; ++s) {
    if (*s == ch) last = s;
    if (*s == 0) return const_cast<char*>(last);
  }
}

char* strstr(const char* haystack, const char* needle) {
  const size_t n = strlen(needle);
  for (; *haystack; ++haystack) {
    if (strncmp(haystack, needle, n) == 0) return const_cast<char*>(haystack);
  }
  return n == 0 ? const_cast<char*>(haystack) : nullptr;
}

}  // extern "C"
