/*
 * What the image's cache routines leave behind for the kernel: a CRC32 of
 * the 16 KiB section table below the entry address, and on a protection-unit
 * core (ARM parts 0x940-0x94f) region 7 with the cacheable, bufferable and
 * access-permission registers.
 *
 * Registers: r11 = workspace; r4 holds the present mask across calls; r0-r3
 * and r12 are scratch. Runs after record_crc, which builds the CRC table.
 */
	.syntax unified
	.arm
	.arch	armv4
#include "layout.inc"
#include "boot/cp15.h"

	.equ	SECTION_TABLE_BYTES, 0x4000
	.equ	KERNEL_DEST_LOW_BITS, 0x1fffff	/* kernel_dest: 2 MiB boundary + 0x8000 */
	.equ	KERNEL_LOAD_OFFSET, 0x8000

	.text
	.global	record_cache_state

record_cache_state:
	stmfd	sp!, {r4, lr}
	ldr	r4, [r11, #REC_PRESENT]
	ldr	r1, [r11, #REC_ENTRY]		@ entered where an image puts a kernel:
	ldr	r0, =KERNEL_DEST_LOW_BITS	@ then a section table may lie below
	and	r0, r1, r0
	cmp	r0, #KERNEL_LOAD_OFFSET
	bne	1f
	sub	r1, r1, #SECTION_TABLE_BYTES	@ (entry - 16 KiB), 16 KiB-aligned
	mov	r1, r1, lsr #14
	mov	r1, r1, lsl #14
	mov	r2, #SECTION_TABLE_BYTES
	add	r0, r11, #WORK_CRC_TABLE
	bl	crc32
	str	r0, [r11, #REC_SECTION_TABLE_CRC]
	orr	r4, r4, #PRESENT_SECTION_TABLE

1:	ldr	r0, [r11, #REC_MIDR]		@ ARM 0x94x: a protection unit
	ldr	r1, =0xff00ff00
	and	r0, r0, r1
	ldr	r1, =0x41009400
	cmp	r0, r1
	bne	2f
	mrc	REGION7_BASE_SIZE(r0)
	str	r0, [r11, #REC_PU_REGION7]
	mrc	INSTR_REGION7_BASE_SIZE(r0)
	str	r0, [r11, #REC_PU_INSTR_REGION7]
	mrc	CACHEABLE_BITS(r0)
	str	r0, [r11, #REC_PU_CACHEABLE]
	mrc	INSTR_CACHEABLE_BITS(r0)
	str	r0, [r11, #REC_PU_INSTR_CACHEABLE]
	mrc	BUFFERABLE_BITS(r0)
	str	r0, [r11, #REC_PU_BUFFERABLE]
	mrc	ACCESS_PERMISSIONS(r0)
	str	r0, [r11, #REC_PU_ACCESS]
	mrc	INSTR_ACCESS_PERMISSIONS(r0)
	str	r0, [r11, #REC_PU_INSTR_ACCESS]
	orr	r4, r4, #PRESENT_PROTECTION_UNIT

2:	str	r4, [r11, #REC_PRESENT]
	ldmfd	sp!, {r4, pc}
	.ltorg
