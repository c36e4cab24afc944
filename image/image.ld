/*
 * Link layout of the Quarn boot image.
 *
 * The image is linked at address 0 and every file offset equals its address,
 * so the file is its own memory image wherever it is placed. quarn-mkimage
 * links with two symbols defined on the command line:
 *   kernel_payload_bytes   length of the XZ stream plus payload_size_word
 *   kernel_zero_fill_bytes the kernel's zero-initialised size (boot_size_table)
 * and writes the compressed kernel into the gap reserved at payload_start.
 */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(image_entry)

kernel_load_offset = 0x8000;
heap_bytes = 0x10000;
stack_bytes = 0x1000;

SECTIONS
{
  /* image_header, PE/COFF headers, fill up to SizeOfHeaders (0x1000). */
  .header 0 : { KEEP(*(.image_header)) }

  /* PE section ".text": the start-up code in its fixed order, then the
     compiled code (gaps between the pieces are filled with no-ops) ... */
  .text 0x1000 : {
    KEEP(*(.boot.entry))          /* image_entry ... fixup_and_unpack, layout_table */
    KEEP(*(.boot.enable))         /* enable_caches and the enable routines */
    KEEP(*(.boot.dispatch))       /* dispatch_processor_op, processor_op_table */
    KEEP(*(.boot.disable_clean))  /* disable_caches, clean_caches and their routines */
    KEEP(*(.boot.handoff))        /* handoff_hyp_vectors, kernel_handoff, hyp_mmu_off_handoff */
    KEEP(*(.boot.efi_entry))      /* efi_handoff_entry */
    KEEP(*(.boot.hyp_shim))       /* the hyp shim */
    *(.text.divide .text.divide.*)
    *(.text .text.*)
  } =0x0000a0e1  /* mov r0, r0, stored little-endian */

  /* ... then boot_size_table, read-only data (at its own alignment, so at
     most 4 bytes after the table), kernel_payload and payload_size_word, and
     zero bytes up to the data section. */
  .boot_size_table ALIGN(4) : {
    boot_size_table = .;
    KEEP(*(.boot_size_table))
  }
  .rodata : {
    *(.rodata .rodata.*)
    . = ALIGN(4);
    payload_start = .;
    . += kernel_payload_bytes;
    payload_end = .;
    payload_size_word = payload_end - 4;
    . = ALIGN(0x1000);
  }
  text_end = .;

  /* PE section ".data": the global offset table, then initialised data. */
  .data : {
    got_start = .;
    *(.got .got.*)
    got_end = .;
    relro_start = .;
    *(.data.rel.ro .data.rel.ro.*)
    relro_end = .;
    *(.data .data.*)
    . = ALIGN(512);
  }
  image_end = .;

  /* Memory beyond the stored bytes: zero-initialised area, stack, heap. */
  .bss (NOLOAD) : {
    bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    bss_end = .;
  }
  stack_top = bss_end + stack_bytes;
  heap_end = stack_top + heap_bytes;

  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.ARM.attributes) *(.comment) *(.note*) }
}

/* PE/COFF values derived from the layout (written into the header by header.S).
   The data section's VirtualSize also covers the heap, so that on the UEFI path
   the firmware's allocation for the loaded image holds all memory the image uses. */
pe_text_size = text_end - ADDR(.text);
pe_data_start = ADDR(.data);
pe_data_stored_size = image_end - ADDR(.data);
pe_data_virtual_size = ALIGN(heap_end - ADDR(.data), 512);
pe_image_size = ADDR(.data) + pe_data_virtual_size;

ASSERT(ADDR(.text) == 0x1000, "the start-up code must begin at offset 0x1000")
ASSERT(relro_end == relro_start, "pointer tables in .data.rel.ro would need run-time relocation")
ASSERT(SIZEOF(.header) == 0x1000, "the headers must fill exactly 0x1000 bytes")
