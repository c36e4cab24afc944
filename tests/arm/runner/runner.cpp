// The runner of the ARM test programs: reads the command line, runs
// test_main and ends QEMU with its status; output helpers and checks.
#include "runner.h"

#include "semihosting.h"

namespace {

bool failed = false;
char arguments[256];

}  // namespace

void print(const char* text) { semihosting_write0(text); }

void print_hex(uint64_t value) {
  char digits[19];
  char* p = digits + sizeof digits;
  *--p = 0;
  do {
    const unsigned nibble = value & 0xf;
    *--p = static_cast<char>(nibble < 10 ? '0' + nibble : 'a' + nibble - 10);
    value >>= 4;
  } while (value != 0);
  *--p = 'x';
  *--p = '0';
  print(p);
}

bool check_equal(const char* what, unsigned index, uint64_t got, uint64_t want) {
  if (got == want) return true;
  failed = true;
  print("FAIL ");
  print(what);
  print(" #");
  print_hex(index);
  print(": got ");
  print_hex(got);
  print(", want ");
  print_hex(want);
  print("\n");
  return false;
}

bool any_check_failed() { return failed; }

bool same_text(const char* a, const char* b) {
  for (; *a != 0 && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

extern "C" [[noreturn]] void runner_main() {
  semihosting_command_line(arguments, sizeof arguments);
  semihosting_exit(static_cast<uint32_t>(test_main(arguments)));
}
