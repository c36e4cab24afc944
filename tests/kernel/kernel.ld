/* The test kernel: one block of position-independent code and constants,
   linked at 0 so that kernel_end is its length. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(_start)

SECTIONS
{
  .text 0 : {
    KEEP(*(.text.entry))
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  }
  kernel_end = .;
  .data : { *(.data .data.*) *(.bss .bss.* COMMON) }
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.ARM.attributes) *(.comment) *(.note*) }
}

ASSERT(SIZEOF(.data) == 0, "the test kernel keeps its data in the workspace past its end")
ASSERT(kernel_end <= 4096, "the test kernel must stay below 4 KiB")
