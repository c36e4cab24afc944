/*
 * Picks the graphics mode number that answers video_mode_request, and offers a key wait with a
 * time limit. choose_graphics_mode hands the request to one helper per kind; the helpers read
 * modes through query_mode and fall back to the current mode when nothing fits. No mode is set
 * here: the caller gets a number and applies it. The interface passed in must have a non-null
 * Mode, with a non-null Info for the resolution and auto requests, which compare against the
 * current mode first.
 */
#include "efi/graphics/graphics_mode.h"

#include "efi/entry/system_table.h"
#include "efi/graphics/pixel_layout.h"
#include "efi/graphics/video_request.h"
#include "efi/text/console.h"
#include "efi/text/messages.h"

namespace {

// What the choice needs of a mode, copied out of the firmware's record.
struct mode_values {
  uint32_t width;
  uint32_t height;
  uint32_t pixel_format;
  uint8_t depth;  // pixel_depth
};

mode_values values_of(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info) {
  const EFI_PIXEL_BITMASK& masks = info->PixelInformation;
  return {info->HorizontalResolution, info->VerticalResolution, info->PixelFormat,
          pixel_depth(info->PixelFormat, masks.RedMask, masks.GreenMask, masks.BlueMask,
                      masks.ReservedMask)};
}

// QueryMode, then the values copied and the firmware's record released.
bool query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t number, mode_values* values) {
  UINTN info_size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  if (gop->QueryMode(gop, number, &info_size, &info) != EFI_SUCCESS) return false;
  *values = values_of(info);
  // QueryMode allocates the record from pool and leaves it to the caller, so without this a walk
  // over the modes would leak one block per mode.
  boot_services()->FreePool(info);
  return true;
}

uint32_t requested_mode_number(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  const uint32_t current = gop->Mode->Mode;
  const uint32_t wanted = video_mode_request.mode_or_width;
  // The current mode is accepted without a query, so the checks below apply only to a real change.
  if (wanted == current) return current;
  // Mode numbers run from 0 to MaxMode - 1: with MaxMode 5, a request for 5 is refused and 4 goes
  // on to the query.
  if (wanted >= gop->Mode->MaxMode) {
    log_message(LOG_ERROR "ERROR: Requested mode is invalid\n");
    return current;
  }
  mode_values values;
  if (!query_mode(gop, wanted, &values)) {
    log_message(LOG_ERROR "ERROR: Couldn't get mode information\n");
    return current;
  }
  if (!pixel_format_usable(values.pixel_format)) {
    log_message(LOG_ERROR "ERROR: Invalid PixelFormat\n");
    return current;
  }
  return wanted;
}

bool matches_resolution(const mode_values& mode) {
  const video_request_record& request = video_mode_request;
  // Width and height must match exactly, while a negative pixel_format or a depth of 0 accepts
  // anything. A request for 1024 by 768 with pixel_format -1 and depth 0 takes a mode of that size
  // in either byte order. The cast is reached only for values that are not negative.
  return mode.width == request.mode_or_width && mode.height == request.height &&
         (request.pixel_format < 0 ||
          mode.pixel_format == static_cast<uint32_t>(request.pixel_format)) &&
         (request.depth == 0 || request.depth == mode.depth);
}

// The current mode when it matches, otherwise the lowest-numbered usable
// mode that does.
uint32_t resolution_mode_number(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  const uint32_t current = gop->Mode->Mode;
  if (matches_resolution(values_of(gop->Mode->Info))) return current;
  for (uint32_t number = 0; number < gop->Mode->MaxMode; number++) {
    if (number == current) continue;
    mode_values values;
    // A mode that cannot be queried or has an unusable format is passed over, and the search goes
    // on.
    if (!query_mode(gop, number, &values) || !pixel_format_usable(values.pixel_format)) continue;
    if (matches_resolution(values)) return number;
  }
  log_message(LOG_ERROR "ERROR: Couldn't find requested mode\n");
  return current;
}

// The usable mode of the largest area, then of the greatest depth; on a tie
// the earlier candidate stays, so the current mode wins every tie.
uint32_t largest_mode_number(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  const uint32_t current = gop->Mode->Mode;
  const mode_values current_values = values_of(gop->Mode->Info);
  uint32_t best = current;
  uint32_t best_area = current_values.width * current_values.height;
  uint8_t best_depth = current_values.depth;
  for (uint32_t number = 0; number < gop->Mode->MaxMode; number++) {
    if (number == current) continue;
    mode_values values;
    if (!query_mode(gop, number, &values) || !pixel_format_usable(values.pixel_format)) continue;
    const uint32_t area = values.width * values.height;
    // Area decides first: 1920 by 1080 (2073600 pixels) beats 1600 by 1200 (1920000) whatever
    // their depths. Depth counts only between equal areas, and both comparisons are strict so that
    // a tie changes nothing.
    if (area > best_area || (area == best_area && values.depth > best_depth)) {
      best = number;
      best_area = area;
      best_depth = values.depth;
    }
  }
  return best;
}

// The word after the resolution in the mode list.
const char* layout_word(uint32_t pixel_format) {
  if (pixel_format == PixelRedGreenBlueReserved8BitPerColor) return "rgb";
  if (pixel_format == PixelBlueGreenRedReserved8BitPerColor) return "bgr";
  // Empty because list_mode prints the depth in this place: a 16-bit mode reads "800x600-16",
  // where a fixed layout reads "800x600-rgb".
  if (pixel_format == PixelBitMask) return "";
  if (pixel_format == PixelBltOnly) return "blt";
  return "xxx";
}

void list_mode(uint32_t number, uint32_t current, const mode_values& mode) {
  const char current_mark = number == current ? '*' : ' ';
  const char unusable_mark = pixel_format_usable(mode.pixel_format) ? ' ' : '-';
  // Only bit-mask modes show a depth: "%.0hhu" writes no digit for 0.
  const uint8_t shown_depth = mode.pixel_format == PixelBitMask ? mode.depth : 0;
  log_message("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", number, current_mark, unusable_mark,
              mode.width, mode.height, layout_word(mode.pixel_format), shown_depth);
}

// Ten seconds, used both for the key wait and for the stall that replaces it when the wait fails.
constexpr uint32_t key_wait_microseconds = 10000000;

// Prints every mode the firmware describes, then pauses the boot until a key
// is pressed or 10 seconds have passed. The key itself is not looked at.
void list_modes(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  const uint32_t current = gop->Mode->Mode;
  const uint32_t max_mode = gop->Mode->MaxMode;
  log_message("Available graphics modes are 0-%u\n", max_mode - 1);
  console_write_text("  * = current mode\n  - = unusable mode\n");
  for (uint32_t number = 0; number < max_mode; number++) {
    mode_values values;
    // A mode whose query fails gets no line, so the printed numbers can have gaps.
    if (query_mode(gop, number, &values)) list_mode(number, current, values);
  }
  console_write_text("\nPress any key to continue (or wait 10 seconds)\n");

  EFI_INPUT_KEY key;
  const EFI_STATUS status = wait_key_or_timeout(key_wait_microseconds, &key);
  // Any other status means the wait could not be completed, for example because there is no
  // console input. The stall still leaves time to read the list.
  if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
    log_message(LOG_ERROR "ERROR: Unable to read key, continuing in 10 seconds\n");
    boot_services()->Stall(key_wait_microseconds);
  }
}

}  // namespace

uint32_t choose_graphics_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  const uint32_t kind = video_mode_request.kind;
  if (kind == video_request_mode) return requested_mode_number(gop);
  if (kind == video_request_resolution) return resolution_mode_number(gop);
  if (kind == video_request_auto) return largest_mode_number(gop);
  // Listing chooses nothing, so control goes on to return the current mode, as it does for a kind
  // not tested above.
  if (kind == video_request_list) list_modes(gop);
  return gop->Mode->Mode;
}

// Races the console's key event against a one-shot timer. EFI_SUCCESS means that key was filled
// in, EFI_TIMEOUT that the time ran out first; any other status comes from the step that failed,
// or is EFI_UNSUPPORTED without a console input.
EFI_STATUS wait_key_or_timeout(uint32_t microseconds, EFI_INPUT_KEY* key) {
  constexpr uint64_t timer_units_per_microsecond = 10;  // SetTimer counts 100 ns units
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* input = system_table->ConIn;
  if (input == nullptr) return EFI_UNSUPPORTED;
  EFI_BOOT_SERVICES* services = boot_services();

  EFI_EVENT timer = nullptr;
  EFI_STATUS status = services->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
  if (status != EFI_SUCCESS) return status;

  // Widened before multiplying, because more than 429496729 microseconds would overflow 32 bits
  // once scaled by 10. The 10-second wait becomes 100000000 units.
  status = services->SetTimer(timer, TimerRelative,
                              uint64_t{microseconds} * timer_units_per_microsecond);
  if (status == EFI_SUCCESS) {
    // The order gives index its meaning: 0 is the key, 1 the timer.
    EFI_EVENT events[2] = {input->WaitForKey, timer};
    UINTN index = 0;
    status = services->WaitForEvent(2, events, &index);
    if (status == EFI_SUCCESS) {
      // A signalled key event does not guarantee a keystroke to read, so ReadKeyStroke's own
      // status becomes the result.
      status = index != 0 ? EFI_TIMEOUT : input->ReadKeyStroke(input, key);
    }
  }
  // Reached on success and failure alike once the event exists; closing it also drops a timer that
  // is still pending.
  services->CloseEvent(timer);
  return status;
}
