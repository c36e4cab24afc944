/* The entry-mode pre-loader: one block of position-independent code, linked
   at 0 and stored as a raw binary. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(_start)

SECTIONS
{
  .text 0 : { KEEP(*(.text.start)) }
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) *(.note*) }
}
