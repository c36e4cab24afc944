// What an ARM test program provides to the runner, and what it may use.
#pragma once
#include <stdint.h>

// The program's body: receives the semihosting command line and returns
// the exit status QEMU ends with.
int test_main(const char* arguments);

// Output on the semihosting console.
void print(const char* text);
void print_hex(uint64_t value);  // "0x" and lower-case digits, no leading zeros

// Compares and, on a mismatch, prints "FAIL <what> #<index>: got ..., want ...".
// Returns whether the values were equal.
bool check_equal(const char* what, unsigned index, uint64_t got, uint64_t want);

// Whether any check failed so far.
bool any_check_failed();

// Whether two NUL-terminated texts are the same (for reading arguments).
bool same_text(const char* a, const char* b);
