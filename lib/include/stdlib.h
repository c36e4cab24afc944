// The boot image has no C library; libfdt includes this header but uses
// nothing from it.
#ifndef QUARN_STDLIB_H
#define QUARN_STDLIB_H
#include <stddef.h>
#endif
