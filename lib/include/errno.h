// The boot image has no C library and nothing in it sets errno. The LZMA
// SDK's type header includes this header; the error numbers its macros name
// are given their usual values.
#ifndef QUARN_ERRNO_H
#define QUARN_ERRNO_H
#define ENOENT 2
#define ENOMEM 12
#define EEXIST 17
#define EINVAL 22
#define ENOSPC 28
#endif
