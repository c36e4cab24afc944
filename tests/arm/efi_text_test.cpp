// The EFI stub's formatter and option parser as the image builds them, where
// the 32-bit ARM procedure-call standard places the variadic arguments:
// 64-bit values on 8-byte boundaries (skipping a slot after an odd number of
// 32-bit ones, in registers and on the stack alike), 8- and 16-bit values in
// 32-bit slots, pointers of 32 bits. The full cases are host tests.
#include <stdint.h>
#include <string.h>

#include "efi/cmdline/options.h"
#include "efi/entry/system_table.h"
#include "efi/graphics/video_request.h"
#include "efi/text/format.h"
#include "efi_memory.h"
#include "runner/runner.h"

// The image's division routines call this when a divisor is 0. It must not return, so after the
// message it spins, and the run ends only when something outside stops it.
extern "C" [[noreturn]] void report_divide_by_zero() {
  print("FAIL: the text code divided by zero\n");
  for (;;) {
  }
}

namespace {

// Shared by the cases: format_into is an argument of expect, so it has filled the buffer before
// expect's body compares it.
char buffer[128];
unsigned text_index = 0;

// Checks the text in buffer and the length format_into returned.
void expect(const char* want, int32_t length) {
  // Runs on across all the check functions, so a failure's index counts expect calls from the
  // start of the program.
  const unsigned index = text_index++;
  const int32_t want_length = static_cast<int32_t>(strlen(want));
  const bool same = length == want_length && strcmp(buffer, want) == 0;
  if (!check_equal("text", index, same, true)) {
    print("  got  \"");
    print(buffer);
    print("\"\n  want \"");
    print(want);
    print("\"\n");
  }
}

constexpr int64_t big = int64_t{1} << 40;  // 1099511627776

void check_64_bit_placement() {
  // Format in r2: the first variadic slot is r3, so a 64-bit value skips it.
  expect("1099511627776", format_into(buffer, sizeof buffer, "%lld", big));
  // 1 takes r3, the 64-bit value the first eight stack bytes, and 2 the slot at offset 8; nothing
  // is skipped.
  expect("1 1099511627776 2", format_into(buffer, sizeof buffer, "%d %lld %d", 1, big, 2));
  // 1 is in r3 and 2 at stack offset 0, so the 64-bit value skips offset 4 and sits at 8, with 3
  // at 16.
  expect("1 2 -9223372036854775808 3",
         format_into(buffer, sizeof buffer, "%d %d %lld %d", 1, 2, INT64_MIN, 3));
  expect("1 2 3 18446744073709551615 4",
         format_into(buffer, sizeof buffer, "%d %d %d %llu %d", 1, 2, 3, UINT64_MAX, 4));
  // Two gaps: r3 before the first 64-bit value, then offset 12 after the 7, which puts 1 << 33 at
  // offset 16.
  expect("1099511627776 7 200000000 8",
         format_into(buffer, sizeof buffer, "%lld %d %llx %d", big, 7, int64_t{1} << 33, 8));
  expect("a 1 b 1777777777777777777777 c",
         format_into(buffer, sizeof buffer, "%s %d %s %llo %s", "a", 1, "b", UINT64_MAX, "c"));
  // Width and precision arguments are 32-bit slots too.
  expect("  00042 1099511627776", format_into(buffer, sizeof buffer, "%*.*d %lld", 7, 5, 42, big));
}

void check_small_integers_in_slots() {
  // Only the low bits named by the length modifier count: 0x1FF gives 0xFF, which is -1 signed and
  // 255 unsigned, and 0x18000 gives 0x8000, which is -32768.
  expect("-1 -32768 255 7",
         format_into(buffer, sizeof buffer, "%hhd %hd %hhu %d", 0x1FF, 0x18000, 0x1FF, 7));
  expect("-128 ffff 4294967295 -1",
         format_into(buffer, sizeof buffer, "%hhd %hx %lu %ld", 128, -1, -1, -1));
  expect("A x", format_into(buffer, sizeof buffer, "%c %c", 321, 'x'));
}

void check_pointers() {
  void* pointer = reinterpret_cast<void*>(0x1234);
  expect("00001234 5", format_into(buffer, sizeof buffer, "%p %d", pointer, 5));
  // The ll modifier must not widen a pointer to 64 bits: it still takes one slot and prints eight
  // digits.
  expect("0x00001234 00001234", format_into(buffer, sizeof buffer, "%#p %llp", pointer, pointer));
  expect("ffffffff", format_into(buffer, sizeof buffer, "%p", reinterpret_cast<void*>(-1)));
}

void check_utf16() {
  static const char16_t text[] = {0x00E9, 0xD83D, 0xDE00, 0xDC00, 0x0041, 0};
  // D83D DE00 is a surrogate pair and becomes one four-byte character; the lone DC00 becomes
  // U+FFFD (ef bf bd). The literal is split before the A because A is a hex digit and would extend
  // the \xbd escape.
  expect(
      "\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbd"
      "A|\xe2\x82\xac|",
      format_into(buffer, sizeof buffer, "%ls|%lc|", text, 0x20AC));
  // Precision counts UTF-8 bytes and never splits a character: the first takes 2, and the next
  // needs 4, which would make 6.
  expect("\xc3\xa9", format_into(buffer, sizeof buffer, "%.*ls", 5, text));
  expect("ab", format_into(buffer, sizeof buffer, "a%lcb", 0));
  // A character that does not fit leaves a 0 byte in its place.
  static const char16_t a_e_acute[] = {0x0041, 0x00E9, 0};
  // The filler shows which bytes are written. With a size of 3, A and the terminator leave one
  // byte, too few for the two-byte character. The result is still the full length, 3, and the
  // fourth byte stays x.
  memset(buffer, 'x', 4);
  check_equal("cut length", 0, format_into(buffer, 3, "%ls", a_e_acute), 3);
  check_equal("cut bytes", 0, memcmp(buffer, "A\0\0x", 4), 0);
}

void check_negative_width() {
  expect("7   |", format_into(buffer, sizeof buffer, "%*d|", -4, 7));
  // A negative width argument means left-justified, which overrides the 0 flag, so the padding is
  // spaces.
  expect("42   |", format_into(buffer, sizeof buffer, "%0*d|", -5, 42));
  // A negative precision counts as none given; a precision of 0 would print nothing for the value
  // 0.
  expect("0", format_into(buffer, sizeof buffer, "%.*d", -1, 0));
}

alignas(8) char pool_area[1024];
bool pool_in_use = false;

EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void** out) {
  // One block at a time: a second request before free_pool fails, as does one that is too large or
  // of another memory type.
  if (type != EfiLoaderData || size > sizeof pool_area || pool_in_use) {
    return EFI_OUT_OF_RESOURCES;
  }
  pool_in_use = true;
  *out = pool_area;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI free_pool(void* block) {
  pool_in_use = false;
  return block == pool_area ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// Static, so zeroed: every service that check_options does not set is a null pointer.
EFI_BOOT_SERVICES boot;
EFI_SYSTEM_TABLE table;

void check_options() {
  boot.AllocatePool = allocate_pool;
  boot.FreePool = free_pool;
  table.BootServices = &boot;
  system_table = &table;

  unsigned index = 0;
  // The defaults can only be seen before the first parse, since the option variables are globals
  // that keep their values between calls.
  check_equal("initial threshold", index++, message_threshold, 7);
  check_equal("initial nokaslr", index++, nokaslr_flag, 1);
  static const char cmdline[] =
      "root=/dev/vda \"efi=debug,novamap\" noinitrd video=efifb:1920x1080-32 -- quiet";
  check_equal("parse", index++, parse_stub_options(cmdline), EFI_SUCCESS);
  check_equal("pool freed", index++, pool_in_use, false);
  // The quiet after "--" must not count: alone it sets the threshold to 4, as the second parse
  // shows.
  check_equal("threshold", index++, message_threshold, 10);
  check_equal("novamap", index++, novamap_flag, 1);
  check_equal("noinitrd", index++, noinitrd_flag, 1);
  check_equal("pci dma", index++, pci_dma_disable_flag, 0);
  check_equal("video kind", index++, video_mode_request.kind, video_request_resolution);
  check_equal("video width", index++, video_mode_request.mode_or_width, 1920);
  check_equal("video height", index++, video_mode_request.height, 1080);
  check_equal("video format", index++, static_cast<uint32_t>(video_mode_request.pixel_format),
              0xFFFFFFFF);
  check_equal("video depth", index++, video_mode_request.depth, 32);
  // Offset 14 skips "root=/dev/vda ". The quotes, commas and spaces after it must survive the
  // parse.
  check_equal("line unchanged", index++,
              strcmp(cmdline + 14,
                     "\"efi=debug,novamap\" noinitrd "
                     "video=efifb:1920x1080-32 -- quiet"),
              0);

  check_equal("parse", index++, parse_stub_options("quiet video=efifb:mode=0x1f"), EFI_SUCCESS);
  check_equal("threshold", index++, message_threshold, 4);
  check_equal("video kind", index++, video_mode_request.kind, video_request_mode);
  check_equal("video mode", index++, video_mode_request.mode_or_width, 31);

  // Makes allocate_pool refuse. The flag stays set afterwards, so a case added below must clear it
  // first.
  pool_in_use = true;  // the next allocation fails
  check_equal("failed pool", index++, parse_stub_options("efi=debug"), EFI_OUT_OF_RESOURCES);
  // 4 is left from the previous parse; efi=debug would have raised it, so a failed allocation
  // applies no option.
  check_equal("threshold kept", index++, message_threshold, 4);
}

}  // namespace

int test_main(const char*) {
  check_64_bit_placement();
  check_small_integers_in_slots();
  check_pointers();
  check_utf16();
  check_negative_width();
  check_options();
  if (any_check_failed()) return 1;
  print("efi_text_test: all checks passed\n");
  return 0;
}
