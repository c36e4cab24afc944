/* ARM test programs, loaded by QEMU as ELF files on the virt board. Linked
   at RAM + 2 MiB: with an ELF file, QEMU places its device tree at the start
   of RAM (1 MiB). */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(_start)

SECTIONS
{
  .text 0x40200000 : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.got .got.*) *(.data .data.* .data.rel.ro .data.rel.ro.*) }
  .bss (NOLOAD) : {
    . = ALIGN(4);
    bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    bss_end = .;
  }
  . = ALIGN(8);
  . += 0x10000;
  program_stack_top = .;

  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) }
}
