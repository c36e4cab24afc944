// A zero divisor must reach report_divide_by_zero from every division
// routine. The argument names the operation; this program's own
// report_divide_by_zero ends QEMU with status 42, so a routine that returns
// instead (status 1) is told apart from one that halts or traps (timeout).
#include <stdint.h>

#include "runner/runner.h"
#include "runner/semihosting.h"

namespace {

constexpr int reported_status = 42;

volatile uint32_t zero_32 = 0;
volatile uint64_t zero_64 = 0;
volatile uint32_t sink_32;
volatile uint64_t sink_64;

struct operation {
  const char* name;
  void (*run)();
};

const operation operations[] = {
    {"uidiv", [] { sink_32 = 7u / zero_32; }},
    {"uidivmod", [] { sink_32 = 7u % zero_32; }},
    {"idiv", [] { sink_32 = static_cast<uint32_t>(-7 / static_cast<int32_t>(zero_32)); }},
    {"idivmod", [] { sink_32 = static_cast<uint32_t>(-7 % static_cast<int32_t>(zero_32)); }},
    {"uldivmod", [] { sink_64 = 0x123456789ull / zero_64; }},
};

}  // namespace

extern "C" [[noreturn]] void report_divide_by_zero() {
  print("report_divide_by_zero called\n");
  semihosting_exit(reported_status);
}

int test_main(const char* arguments) {
  for (const operation& op : operations) {
    if (!same_text(arguments, op.name)) continue;
    op.run();
    print("FAIL: division by zero returned\n");
    return 1;
  }
  print("FAIL: unknown operation\n");
  return 2;
}
