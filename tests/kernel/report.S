/*
 * The report: "QTK begin", one line "QTK <key>=<hex>" per record taken,
 * "QTK end", each line ending in CR LF. Values are 8 hex digits, 16 for a
 * 64-bit record.
 *
 * Registers: r11 = workspace; r4-r6 walk the table and hold values across
 * calls to uart_putc (which uses r0-r3).
 */
	.syntax unified
	.arm
	.arch	armv4
#include "layout.inc"

	.text
	.global	report_records, report_line_start, report_line_end, report_text, report_hex

report_records:
	stmfd	sp!, {r4 - r6, lr}
	adr	r0, begin_line
	bl	report_text
	adr	r4, record_table
1:	ldrb	r5, [r4], #1			@ record offset; 0xff ends the table
	cmp	r5, #0xff
	beq	3f
	ldrb	r6, [r4], #1			@ words: 1 or 2
	ldr	r0, [r11, #REC_PRESENT]
	mov	r1, r5, lsr #2			@ bit (offset / 4)
	mov	r2, #1
	tst	r0, r2, lsl r1
	beq	2f
	bl	report_line_start
	mov	r0, r4
	bl	report_text
	mov	r0, #'='
	bl	uart_putc
	cmp	r6, #2				@ a 64-bit record: high word first
	addeq	r0, r5, #4
	ldreq	r0, [r11, r0]
	bleq	report_hex
	ldr	r0, [r11, r5]
	bl	report_hex
	bl	report_line_end
2:	ldrb	r0, [r4], #1			@ skip the key and its NUL
	cmp	r0, #0
	bne	2b
	b	1b
3:	adr	r0, end_line
	bl	report_text
	ldmfd	sp!, {r4 - r6, pc}

/* "QTK " */
report_line_start:
	adr	r0, line_start
	b	report_text

/* CR LF */
report_line_end:
	adr	r0, line_end
	b	report_text

/* report_text(r0 = NUL-terminated text) */
report_text:
	stmfd	sp!, {r4, lr}
	mov	r4, r0
1:	ldrb	r0, [r4], #1
	cmp	r0, #0
	ldmfdeq	sp!, {r4, pc}
	bl	uart_putc
	b	1b

/* report_hex(r0 = value): 8 lower-case hex digits */
report_hex:
	stmfd	sp!, {r4, r5, lr}
	mov	r4, r0
	mov	r5, #8
1:	mov	r0, r4, lsr #28
	cmp	r0, #10
	addlo	r0, r0, #'0'
	addhs	r0, r0, #'a' - 10
	bl	uart_putc
	mov	r4, r4, lsl #4
	subs	r5, r5, #1
	bne	1b
	ldmfd	sp!, {r4, r5, pc}

/* Records in report order: offset, words, key. Word alignment of the
   labels keeps them in reach of adr. */
	.balign	4
record_table:
	.byte	REC_ENTRY, 1
	.asciz	"entry"
	.byte	REC_R0, 1
	.asciz	"r0"
	.byte	REC_R1, 1
	.asciz	"r1"
	.byte	REC_R2, 1
	.asciz	"r2"
	.byte	REC_CPSR, 1
	.asciz	"cpsr"
	.byte	REC_SPSR, 1
	.asciz	"spsr"
	.byte	REC_SCTLR, 1
	.asciz	"sctlr"
	.byte	REC_MIDR, 1
	.asciz	"midr"
	.byte	REC_HSCTLR, 1
	.asciz	"hsctlr"
	.byte	REC_HVBAR, 1
	.asciz	"hvbar"
	.byte	REC_HDCR, 1
	.asciz	"hdcr"
	.byte	REC_HCR, 1
	.asciz	"hcr"
	.byte	REC_CNTVCT_LO, 2
	.asciz	"cntvct"
	.byte	REC_LENGTH, 1
	.asciz	"length"
	.byte	REC_CRC, 1
	.asciz	"crc"
	.byte	REC_SECTION_TABLE_CRC, 1
	.asciz	"section_table_crc"
	.byte	REC_PU_REGION7, 1
	.asciz	"pu_region7"
	.byte	REC_PU_INSTR_REGION7, 1
	.asciz	"pu_instr_region7"
	.byte	REC_PU_CACHEABLE, 1
	.asciz	"pu_cacheable"
	.byte	REC_PU_INSTR_CACHEABLE, 1
	.asciz	"pu_instr_cacheable"
	.byte	REC_PU_BUFFERABLE, 1
	.asciz	"pu_bufferable"
	.byte	REC_PU_ACCESS, 1
	.asciz	"pu_access"
	.byte	REC_PU_INSTR_ACCESS, 1
	.asciz	"pu_instr_access"
	.byte	0xff

	.balign	4
begin_line:
	.asciz	"QTK begin\r\n"
	.balign	4
end_line:
	.asciz	"QTK end\r\n"
	.balign	4
line_start:
	.asciz	"QTK "
	.balign	4
line_end:
	.asciz	"\r\n"
	.balign	4
