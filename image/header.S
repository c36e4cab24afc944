/*
 * image_header, the PE/COFF headers and boot_size_table.
 *
 * Nothing in the image reads these bytes; they are for the boot loader and
 * the UEFI firmware. Sizes and offsets come from symbols of image.ld, fixed
 * numbers of the layout from layout.h.
 */
	.syntax unified
	.arm
#include "lib/include/asm_macros.inc"
#include "layout.h"

	.section .image_header, "a"
	.global image_header
object	image_header
	/* Boot-loader reading: nine instructions ending in a branch to the
	   start-up code. */
	.word	0xe2255a4d		/* eor r5, r5, #0x4d000: starts with "MZ" */
	.word	0xe2255a4d		/* the same again: r5 is unchanged */
	.rept	6
	.word	0xe1a00000		/* mov r0, r0 */
	.endr
	b	image_entry		/* offset 0x20 */
	.word	0x016f2818		/* image_magic */
	.word	0			/* start: link address */
	.word	image_end		/* end: file length */
	.word	0x04030201		/* endian_marker */
	.word	0x45454545		/* size_table_marker */
	.word	boot_size_table
	.word	pe_signature		/* 0x3c: offset of the PE signature */
endobject image_header

pe_signature:				/* 0x40 */
	.ascii	"PE\0\0"
	/* COFF file header */
	.short	0x01c2			/* Machine: ARM and Thumb */
	.short	2			/* NumberOfSections */
	.word	0			/* TimeDateStamp */
	.word	0, 0			/* PointerToSymbolTable, NumberOfSymbols */
	.short	optional_header_end - optional_header
	.short	0x0306			/* executable, no line numbers, 32-bit, no debug info */

optional_header:			/* 0x58: PE32 */
	.short	0x010b			/* Magic */
	.byte	2, 20			/* linker version */
	.word	pe_text_size		/* SizeOfCode */
	.word	pe_data_virtual_size	/* SizeOfInitializedData */
	.word	0			/* SizeOfUninitializedData */
	.word	stub_entry		/* AddressOfEntryPoint */
	.word	HEADERS_BYTES		/* BaseOfCode */
	.word	pe_data_start		/* BaseOfData */
	.word	0			/* ImageBase */
	.word	SECTION_ALIGNMENT	/* SectionAlignment */
	.word	FILE_ALIGNMENT		/* FileAlignment */
	.short	0, 0			/* operating-system version */
	.short	3, 0			/* image version */
	.short	0, 0			/* subsystem version */
	.word	0			/* Win32VersionValue */
	.word	pe_image_size		/* SizeOfImage */
	.word	HEADERS_BYTES		/* SizeOfHeaders */
	.word	0			/* CheckSum */
	.short	10			/* Subsystem: EFI application */
	.short	0			/* DllCharacteristics */
	.word	0, 0, 0, 0		/* stack and heap reserve and commit */
	.word	0			/* LoaderFlags */
	.word	6			/* NumberOfRvaAndSizes */
	.rept	6			/* export, import, resource, exception, */
	.word	0, 0			/* certificate, base relocation: unused */
	.endr
optional_header_end:

	/* Section table (0xe8) */
	.ascii	".text\0\0\0"
	.word	pe_text_size		/* VirtualSize */
	.word	HEADERS_BYTES		/* VirtualAddress */
	.word	pe_text_size		/* SizeOfRawData */
	.word	HEADERS_BYTES		/* PointerToRawData */
	.word	0, 0			/* relocations, line numbers */
	.short	0, 0
	.word	0x60000020		/* code, execute, read */

	.ascii	".data\0\0\0"
	.word	pe_data_virtual_size	/* VirtualSize */
	.word	pe_data_start		/* VirtualAddress */
	.word	pe_data_stored_size	/* SizeOfRawData */
	.word	pe_data_start		/* PointerToRawData */
	.word	0, 0
	.short	0, 0
	.word	0xc0000040		/* initialised data, read, write */

	.word	0xe320f000, 0xe320f000	/* 0x138: nop, nop */
	.fill	HEADERS_BYTES - (. - image_header), 1, 0

	.section .boot_size_table, "a"
	.word	6			/* entry length in words */
	.word	0x5a534c4b		/* size_tag */
	.word	payload_size_word	/* offset of payload_size_word */
	.word	kernel_zero_fill_bytes
	.word	KERNEL_LOAD_OFFSET	/* kernel_load_offset */
	.word	HEAP_BYTES		/* heap_bytes */
	.word	0			/* end of the table */
