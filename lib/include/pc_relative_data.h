// Included first into code that runs before the global offset table is
// adjusted (the start-up path's C++, libfdt, the string routines, the EFI
// stub). With every global hidden, the compiler reaches data relative to the
// program counter instead of through the GOT.
#pragma GCC visibility push(hidden)
