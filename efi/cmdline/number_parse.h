// Number readers of the command-line parser.
#ifndef QUARN_EFI_NUMBER_PARSE_H
#define QUARN_EFI_NUMBER_PARSE_H

#include <stdint.h>

// Reads digits in base (0: "0x" with a digit after it selects 16, a leading
// '0' 8, else 10; 16 skips a leading "0x" whatever follows), 64 bits with no
// overflow test. *end, when end is not null, gets the first byte not taken.
uint64_t parse_unsigned(const char* text, const char** end, uint32_t base);

// parse_unsigned's low 32 bits, negated after a leading '-'.
int32_t parse_signed(const char* text, const char** end, uint32_t base);

// Results of read_int_item.
constexpr int int_item_none = 0;   // no number (or no text)
constexpr int int_item_last = 1;   // a number, and nothing of the list follows
constexpr int int_item_comma = 2;  // a number and a ',' (skipped)
constexpr int int_item_range = 3;  // a number and a '-' (the cursor stays on it)

// Reads one integer (base 0, optionally negative) at *cursor into *value
// (when not null) and moves the cursor behind it.
int read_int_item(const char** cursor, int32_t* value);

// Reads comma-separated integers and ranges a-b into values[1] onward while
// the index stays below count (any number of items with count 0, each into
// values[0]); values[0] then receives how many integers the list held.
// Returns where reading stopped.
const char* read_int_list(const char* text, int32_t count, int32_t* values);

// A number (base 0) with an optional suffix K, M, G, T, P or E in either
// case, which shifts it left by 10, 20, ... 60 bits.
uint64_t parse_size_suffix(const char* text, const char** end);

#endif
