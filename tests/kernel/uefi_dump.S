/*
 * After a UEFI boot (r1 = 0xFFFFFFFF) of a kernel whose header has
 * FLAG_UEFI_DUMP set (the boot tests set it; the dumps are long), what the
 * EFI stub handed over, dumped in hex for the harness to decode, each dump as
 *
 *   QTD <name> <address> <bytes>
 *   QTD <up to 32 bytes as hex>   ...
 *   QTD end
 *
 * in this order: "tree", the device tree in r2; "mmap", the memory map that
 * "quarn,uefi-mmap-start" and "quarn,uefi-mmap-size" name; "systab", the
 * 72 bytes of the system table at "quarn,uefi-system-table"; "tables", its
 * configuration-table array; then one "table" of 64 bytes for each entry,
 * in the array's order.
 *
 * A tree is dumped only with the FDT magic and a total size below 64 KiB (a
 * tree a boot loader has not packed is left out); every later dump needs
 * the one before it. Addresses in the system table may have been made
 * virtual by SetVirtualAddressMap: they are taken back to physical ones
 * through the runtime descriptors of the map. The property search walks the
 * structure block without regard to nodes: these names occur in /chosen
 * alone.
 *
 * Registers: r11 = workspace; r4 = the tree, r5 = its end; r6/r7 = the map
 * and its size, r8 = its descriptor size, r9 = the system table, r10 = the
 * table array; r0-r3 are scratch (uart_putc and load_be32 use only those).
 */
	.syntax unified
	.arm
	.arch	armv4
#include "layout.inc"

	.equ	FDT_MAGIC, 0xd00dfeed
	.equ	FDT_BEGIN_NODE, 1
	.equ	FDT_PROP, 3
	.equ	FDT_END, 9
	.equ	DUMP_LIMIT, 0x10000
	.equ	BYTES_PER_LINE, 32
	.equ	SYSTEM_TABLE_BYTES, 72
	.equ	ST_TABLE_COUNT, 64		/* NumberOfTableEntries */
	.equ	ST_TABLES, 68			/* ConfigurationTable */
	.equ	TABLE_ENTRY_BYTES, 20
	.equ	TABLE_POINTER, 16		/* VendorTable */
	.equ	TABLE_DUMP_BYTES, 64
	.equ	TABLE_LIMIT, 64
	.equ	MD_PHYSICAL, 8			/* EFI_MEMORY_DESCRIPTOR */
	.equ	MD_VIRTUAL, 16
	.equ	MD_PAGES, 24
	.equ	MD_ATTRIBUTE_HIGH, 36		/* bit 31: EFI_MEMORY_RUNTIME */

	.text
	.global	report_uefi_handover

report_uefi_handover:
	stmfd	sp!, {r4 - r10, lr}
	ldr	r0, [r11, #REC_ENTRY]
	ldr	r0, [r0, #HEADER_FLAGS]
	tst	r0, #FLAG_UEFI_DUMP
	beq	9f
	ldr	r0, [r11, #REC_R1]
	cmn	r0, #1				@ a UEFI boot?
	bne	9f
	ldr	r4, [r11, #REC_R2]
	tst	r4, #3
	bne	9f
	mov	r0, r4
	bl	load_be32
	ldr	r1, =FDT_MAGIC
	cmp	r0, r1
	bne	9f
	add	r0, r4, #4			@ totalsize
	bl	load_be32
	cmp	r0, #DUMP_LIMIT
	bhs	9f
	add	r5, r4, r0
	mov	r2, r0
	mov	r1, r4
	adr	r0, tree_name
	bl	dump_memory

	adr	r1, mmap_start_name		@ the map: the low word of the
	bl	find_property			@ 64-bit start, and its size
	cmp	r0, #0
	beq	9f
	add	r0, r0, #4
	bl	load_be32
	mov	r6, r0
	adr	r1, mmap_size_name
	bl	find_property
	cmp	r0, #0
	beq	9f
	bl	load_be32
	mov	r7, r0
	adr	r1, mmap_desc_size_name
	bl	find_property
	cmp	r0, #0
	beq	9f
	bl	load_be32
	movs	r8, r0
	beq	9f
	cmp	r7, #DUMP_LIMIT
	bhs	9f
	adr	r0, mmap_name
	mov	r1, r6
	mov	r2, r7
	bl	dump_memory

	adr	r1, system_table_name
	bl	find_property
	cmp	r0, #0
	beq	9f
	add	r0, r0, #4
	bl	load_be32
	mov	r9, r0
	adr	r0, systab_name
	mov	r1, r9
	mov	r2, #SYSTEM_TABLE_BYTES
	bl	dump_memory

	ldr	r0, [r9, #ST_TABLES]
	bl	physical_address
	mov	r10, r0
	ldr	r5, [r9, #ST_TABLE_COUNT]	@ r5: entries (the tree is done)
	cmp	r5, #TABLE_LIMIT
	bhi	9f
	mov	r1, #TABLE_ENTRY_BYTES
	mul	r2, r5, r1
	mov	r1, r10
	adr	r0, tables_name
	bl	dump_memory
1:	subs	r5, r5, #1
	bmi	9f
	ldr	r0, [r10, #TABLE_POINTER]
	bl	physical_address
	mov	r1, r0
	adr	r0, table_name
	mov	r2, #TABLE_DUMP_BYTES
	bl	dump_memory
	add	r10, r10, #TABLE_ENTRY_BYTES
	b	1b
9:	ldmfd	sp!, {r4 - r10, pc}

/* physical_address(r0 = address) -> r0: through the runtime descriptor of
   the map (r6, r7 bytes, r8 apart) whose virtual range holds it, else as
   it is. Only the low words count: everything lies below 4 GiB. */
physical_address:
	stmfd	sp!, {r4, r5, lr}
	mov	r4, r6
	add	r5, r6, r7
1:	cmp	r4, r5
	bhs	3f
	ldr	r1, [r4, #MD_ATTRIBUTE_HIGH]
	tst	r1, #0x80000000
	beq	2f
	ldr	r1, [r4, #MD_VIRTUAL]
	subs	r2, r0, r1			@ offset into the region
	blo	2f
	ldr	r3, [r4, #MD_PAGES]
	cmp	r2, r3, lsl #12
	bhs	2f
	ldr	r1, [r4, #MD_PHYSICAL]
	add	r0, r1, r2
	b	3f
2:	add	r4, r4, r8
	b	1b
3:	ldmfd	sp!, {r4, r5, pc}

/* find_property(r1 = name) -> r0 = its value in the tree at r4, or 0 */
find_property:
	stmfd	sp!, {r4 - r8, lr}
	mov	r8, r1
	add	r0, r4, #12			@ off_dt_strings
	bl	load_be32
	add	r7, r4, r0
	add	r0, r4, #8			@ off_dt_struct
	bl	load_be32
	add	r6, r4, r0
1:	cmp	r6, r5
	bhs	8f
	mov	r0, r6
	bl	load_be32
	add	r6, r6, #4
	cmp	r0, #FDT_BEGIN_NODE
	beq	2f
	cmp	r0, #FDT_PROP
	beq	3f
	cmp	r0, #FDT_END
	bne	1b				@ END_NODE, NOP
	b	8f
2:	ldrb	r0, [r6], #1			@ skip the node's name and its padding
	cmp	r0, #0
	bne	2b
	add	r6, r6, #3
	bic	r6, r6, #3
	b	1b
3:	add	r0, r6, #4			@ nameoff
	bl	load_be32
	add	r0, r7, r0
	mov	r1, r8
4:	ldrb	r2, [r0], #1			@ compare the name
	ldrb	r3, [r1], #1
	cmp	r2, r3
	bne	5f
	cmp	r2, #0
	bne	4b
	add	r0, r6, #8			@ found: the value
	ldmfd	sp!, {r4 - r8, pc}
5:	mov	r0, r6				@ len
	bl	load_be32
	add	r6, r6, #8
	add	r6, r6, r0
	add	r6, r6, #3
	bic	r6, r6, #3
	b	1b
8:	mov	r0, #0
	ldmfd	sp!, {r4 - r8, pc}

/* load_be32(r0 = address) -> r0: a big-endian word, any alignment */
load_be32:
	ldrb	r1, [r0]
	ldrb	r2, [r0, #1]
	ldrb	r3, [r0, #2]
	ldrb	r0, [r0, #3]
	orr	r0, r0, r3, lsl #8
	orr	r0, r0, r2, lsl #16
	orr	r0, r0, r1, lsl #24
	mov	pc, lr

/* dump_memory(r0 = name, r1 = start, r2 = bytes) */
dump_memory:
	stmfd	sp!, {r4 - r7, lr}
	mov	r4, r1
	mov	r5, r2
	mov	r6, r0
	adr	r0, dump_prefix
	bl	report_text
	mov	r0, r6
	bl	report_text
	mov	r0, #' '
	bl	uart_putc
	mov	r0, r4
	bl	report_hex
	mov	r0, #' '
	bl	uart_putc
	mov	r0, r5
	bl	report_hex
	bl	report_line_end
	mov	r7, #0				@ bytes on the current line
1:	cmp	r5, #0
	beq	3f
	cmp	r7, #0
	adreq	r0, dump_prefix
	bleq	report_text
	ldrb	r6, [r4], #1
	mov	r0, r6, lsr #4
	bl	hex_digit
	and	r0, r6, #0xf
	bl	hex_digit
	sub	r5, r5, #1
	add	r7, r7, #1
	cmp	r7, #BYTES_PER_LINE
	bne	1b
	bl	report_line_end
	mov	r7, #0
	b	1b
3:	cmp	r7, #0
	blne	report_line_end
	adr	r0, dump_end
	bl	report_text
	ldmfd	sp!, {r4 - r7, pc}

/* hex_digit(r0 = 0 to 15) */
hex_digit:
	cmp	r0, #10
	addlo	r0, r0, #'0'
	addhs	r0, r0, #'a' - 10
	b	uart_putc
	.ltorg

	.balign	4
dump_prefix:
	.asciz	"QTD "
	.balign	4
dump_end:
	.asciz	"QTD end\r\n"
	.balign	4
tree_name:
	.asciz	"tree"
	.balign	4
mmap_name:
	.asciz	"mmap"
	.balign	4
systab_name:
	.asciz	"systab"
	.balign	4
tables_name:
	.asciz	"tables"
	.balign	4
table_name:
	.asciz	"table"
	.balign	4
mmap_start_name:
	.asciz	"quarn,uefi-mmap-start"
	.balign	4
mmap_size_name:
	.asciz	"quarn,uefi-mmap-size"
	.balign	4
mmap_desc_size_name:
	.asciz	"quarn,uefi-mmap-desc-size"
	.balign	4
system_table_name:
	.asciz	"quarn,uefi-system-table"
	.balign	4
