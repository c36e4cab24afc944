// The stub's message routine.
//
// A format may start with a level prefix of two bytes: 0x01 and a digit '0'
// to '7' (a levelled message), or 0x01 and 'c' (a continuation, without a
// level). A levelled message is written only when its level is below
// message_threshold, and then after "EFI stub: "; a message without a level
// is always written, without that prefix.
#ifndef QUARN_EFI_MESSAGES_H
#define QUARN_EFI_MESSAGES_H

#include <stdint.h>

// Level prefixes, to be joined with the format: log_message(LOG_ERROR "...").
// clang-format off
#define LOG_ERROR "\x01" "3"
#define LOG_WARNING "\x01" "4"
#define LOG_INFO "\x01" "6"
#define LOG_DEBUG "\x01" "7"
#define LOG_CONTINUATION "\x01" "c"
// clang-format on

// Formats the message into 256 bytes and writes it; a text longer than 255
// bytes is cut and followed by "[Message truncated]\n". Returns 0 when the
// threshold dropped the message, -1 when it was cut, and otherwise the length
// of the formatted text (the prefixes not counted).
int32_t log_message(const char* format, ...);

#endif
