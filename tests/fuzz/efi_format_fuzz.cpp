// The formatter with arbitrary format bytes and argument values: it never
// writes at or past the buffer's size (a guard region follows the buffer),
// always returns the length of the unbounded text, and the cut text agrees
// with the whole one byte for byte, apart from the 0 byte that stands for a
// UTF-8 character that did not fit, after which nothing more is stored. When
// all bytes other than the UTF-16 conversions' are ASCII, the cut text also
// ends on a character boundary of the whole.
//
// Every argument is passed as a 64-bit integer: on the 64-bit hosts the
// fuzzer runs on, each variadic integer or pointer takes one 8-byte slot, so
// va_arg of any type the formatter reads finds one whole slot. Slots that
// the format reads as strings hold pointers to NUL-terminated buffers of
// exactly their size, so the sanitizer sees any read past them.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <string.h>

#include <iterator>
#include <string>
#include <vector>

#include "efi/text/format.h"

static_assert(sizeof(void*) == 8, "one 8-byte slot per argument");

namespace {

constexpr size_t slot_count = 12;
constexpr size_t guard_bytes = 64;
constexpr char guard = 0x5A;
constexpr int32_t largest_whole_run = 1 << 16;

enum class slot_kind { number, bytes, utf16 };

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii(const char* text) {
  for (; *text != 0; text++) {
    if (static_cast<unsigned char>(*text) >= 0x80) return false;
  }
  return true;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Walks the format as the formatter reads it and records what each argument
// slot is read as; cuts the format before a conversion that would need more
// slots than there are. Returns whether a byte conversion ('c') is used.
bool plan_slots(std::string& format, slot_kind* kinds) {
  bool byte_conversion = false;
  format.resize(strlen(format.c_str()));
  size_t used = 0;
  const char* f = format.c_str();
  size_t i = 0;
  while (f[i] != 0) {
    if (f[i] != '%') {
      i++;
      continue;
    }
    size_t start = i++;
    if (f[i] == '%') {
      i++;
      continue;
    }
    while (f[i] != 0 && strchr("-0+ #", f[i]) != nullptr) i++;
    size_t stars = 0;
    if (f[i] == '*') {
      stars++;
      i++;
    } else {
      while (is_digit(f[i])) i++;
    }
    if (f[i] == '.') {
      i++;
      if (f[i] == '*') {
        stars++;
        i++;
      } else {
        while (is_digit(f[i])) i++;
      }
    }
    bool wide = false;
    if (f[i] == 'h') {
      i++;
      if (f[i] == 'h') i++;
    } else if (f[i] == 'l') {
      i++;
      wide = true;
      if (f[i] == 'l') {
        i++;
        wide = false;
      }
    }
    char c = f[i];
    bool converts = c != 0 && strchr("diuoxXpcs", c) != nullptr;
    if (used + stars + (converts ? 1 : 0) > slot_count) {
      format.resize(start);
      return byte_conversion;
    }
    for (size_t s = 0; s < stars; s++) kinds[used++] = slot_kind::number;
    if (!converts) return byte_conversion;  // the text ends here
    byte_conversion |= c == 'c' && !wide;
    kinds[used++] = c == 's' ? (wide ? slot_kind::utf16 : slot_kind::bytes) : slot_kind::number;
    i++;
  }
  return byte_conversion;
}

int32_t run(char* buffer, uint32_t size, const char* format, const uint64_t* a) {
  return format_into(buffer, size, format, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8],
                     a[9], a[10], a[11]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const uint32_t buffer_size = input.ConsumeIntegralInRange<uint32_t>(0, 300);

  const bool ascii_strings = input.ConsumeBool();
  std::vector<std::vector<char>> byte_strings;
  std::vector<std::vector<char16_t>> utf16_strings;
  for (int i = 0; i < 3; i++) {
    std::string s = input.ConsumeRandomLengthString(40);
    if (ascii_strings) {
      for (char& c : s) c &= 0x7F;
    }
    byte_strings.emplace_back(s.c_str(), s.c_str() + strlen(s.c_str()) + 1);
    size_t units = input.ConsumeIntegralInRange<size_t>(0, 20);
    std::vector<char16_t> u;
    for (size_t k = 0; k < units; k++) u.push_back(input.ConsumeIntegral<char16_t>());
    u.push_back(0);
    utf16_strings.push_back(std::move(u));
  }

  // The format: raw bytes mixed with whole conversions, which reach the
  // deeper paths sooner than raw bytes alone.
  static const char* const tokens[] = {"%ls", "%.*ls",  "%*ls",  "%lc",  "%-*lc", "%s",   "%.*s",
                                       "%c",  "%*d",    "%.*d",  "%lld", "%#llo", "%hhd", "%#x",
                                       "%p",  "%#012p", "%+05d", "%%",   "%"};
  std::string format;
  const size_t pieces = input.ConsumeIntegralInRange<size_t>(0, 12);
  for (size_t i = 0; i < pieces; i++) {
    if (input.ConsumeBool()) {
      format += tokens[input.ConsumeIntegralInRange<size_t>(0, std::size(tokens) - 1)];
    } else {
      format += input.ConsumeRandomLengthString(16);
    }
  }
  slot_kind kinds[slot_count];
  for (slot_kind& k : kinds) k = slot_kind::number;
  const bool byte_conversion = plan_slots(format, kinds);
  const bool ascii_sources = ascii_strings && !byte_conversion && is_ascii(format.c_str());

  uint64_t args[slot_count];
  for (size_t i = 0; i < slot_count; i++) {
    uint64_t value = input.ConsumeIntegral<uint64_t>();
    size_t pick = value % 4;  // 3: a null pointer
    if (kinds[i] == slot_kind::bytes) {
      value = pick == 3 ? 0 : reinterpret_cast<uintptr_t>(byte_strings[pick].data());
    } else if (kinds[i] == slot_kind::utf16) {
      value = pick == 3 ? 0 : reinterpret_cast<uintptr_t>(utf16_strings[pick].data());
    }
    args[i] = value;
  }

  const int32_t length = run(nullptr, 0, format.c_str(), args);
  if (length < 0) abort();

  std::vector<char> cut(buffer_size + guard_bytes, guard);
  if (run(cut.data(), buffer_size, format.c_str(), args) != length) abort();
  for (size_t i = buffer_size; i < cut.size(); i++) {
    if (cut[i] != guard) abort();  // written at or past the size
  }
  if (buffer_size == 0) return 0;
  const uint32_t end = static_cast<uint32_t>(length) < buffer_size - 1 ? length : buffer_size - 1;
  if (cut[end] != 0) abort();

  if (length > largest_whole_run) return 0;
  std::vector<char> whole(static_cast<size_t>(length) + 1, guard);
  if (run(whole.data(), length + 1, format.c_str(), args) != length) abort();
  if (whole[length] != 0) abort();
  uint32_t differs = 0;
  while (differs < end && cut[differs] == whole[differs]) differs++;
  if (cut[differs] != 0) abort();
  for (uint32_t i = differs + 1; i < end; i++) {
    if (cut[i] != guard) abort();  // stored after a character that did not fit
  }
  if (ascii_sources && is_continuation(whole[differs])) abort();  // a split character
  return 0;
}
