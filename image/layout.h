/*
 * The image's layout numbers, in one home for everything that depends on
 * them: the start-up code (boot/), the headers (header.S), the link layout
 * (image.ld, which the build makes from image.ld.in with the C
 * preprocessor) and the EFI stub. Plain integer literals only, so that the
 * assembler, the linker and C++ all read them.
 */
#ifndef QUARN_IMAGE_LAYOUT_H
#define QUARN_IMAGE_LAYOUT_H

/* The first section, and with it the start-up code, begins at this file
   offset (SizeOfHeaders, BaseOfCode). */
#define HEADERS_BYTES 0x1000
/* The data section begins on this boundary (SectionAlignment); its stored
   part ends on this one (FileAlignment). */
#define SECTION_ALIGNMENT 0x1000
#define FILE_ALIGNMENT 0x200

/* Memory beyond the stored bytes: the stack directly above the
   zero-initialised area, then the decompression heap from the stack top
   (heap_bytes of boot_size_table). */
#define STACK_BYTES 0x1000
#define HEAP_BYTES 0x10000

/* kernel_dest lies this far above the start of RAM (kernel_load_offset of
   boot_size_table); the EFI stub places the kernel as far above
   kernel_base. The section table of the cache routines fills the 16 KiB
   below kernel_dest. */
#define KERNEL_LOAD_OFFSET 0x8000
#define SECTION_TABLE_BYTES 0x4000

#endif
