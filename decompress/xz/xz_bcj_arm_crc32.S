/*
 * The image's inner loop of bcj_arm_decode_crc32 (xz_dec_bcj_arm.cpp): the
 * four parts of a block's output side by side, each word turned back by the
 * ARM branch converter when it is a BL and then fed to its part's CRC-32
 * chain, one table step per byte, first byte first. The host build runs the
 * C++ version of the same loop; compiled for the image, that version keeps
 * part of its state on the stack and tests for a BL in three instructions
 * where this one takes two.
 *
 * void bcj_arm_crc32_parts(uint32_t crcs[4], const uint32_t* table,
 *                          uint8_t* buf, size_t part, uint32_t start)
 *   crcs   the running (inverted) CRC of each part; updated
 *   table  crc32_table
 *   buf    4-byte aligned; part k starts at buf + k * part
 *   part   bytes per part, a non-zero multiple of 4
 *   start  the position of buf[0] in the filtered data
 *
 * Registers in the loop:
 *   r0-r3    the next word of parts 0-3
 *   r4-r7    the CRC chains of parts 0-3
 *   r8       table
 *   r9       end of part 0
 *   r10      a word's position + 8, less the address just past it
 *   r11      0xEB, the top byte of a BL
 *   r12, lr  scratch
 */
	.syntax unified
	.arm
	.arch	armv4
#include "lib/include/asm_macros.inc"
	.section .text.bcj_arm_crc32_parts, "ax"

/* One CRC step over the low byte of \crc. */
	.macro	crc_byte crc
	and	lr, \crc, #0xFF
	ldr	lr, [r8, lr, lsl #2]
	eor	\crc, lr, \crc, lsr #8
	.endm

/*
 * The next word of one part. A BL's 24-bit field holds its absolute word
 * target: less (position + 8) / 4 it is the relative offset again.
 */
	.macro	part_word next, crc
	ldr	r12, [\next], #4
	cmp	r11, r12, lsr #24
	bne	1f
	add	lr, \next, r10
	sub	r12, r12, lr, lsr #2
	bic	r12, r12, #0xFF000000
	orr	r12, r12, #0xEB000000
	str	r12, [\next, #-4]
1:	eor	\crc, \crc, r12
	crc_byte \crc
	crc_byte \crc
	crc_byte \crc
	crc_byte \crc
	.endm

	.global	bcj_arm_crc32_parts
routine	bcj_arm_crc32_parts
	stmfd	sp!, {r0, r4-r11, lr}	@ start, the fifth argument, at sp + 40
	ldmia	r0, {r4-r7}
	mov	r8, r1
	ldr	r10, [sp, #40]
	sub	r10, r10, r2
	add	r10, r10, #4
	mov	r0, r2
	add	r1, r0, r3
	mov	r9, r1
	add	r2, r1, r3
	add	r3, r2, r3
	mov	r11, #0xEB
2:	part_word r0, r4
	part_word r1, r5
	part_word r2, r6
	part_word r3, r7
	cmp	r0, r9
	bne	2b
	ldmfd	sp!, {r0}
	stmia	r0, {r4-r7}
	ldmfd	sp!, {r4-r11, pc}
endroutine bcj_arm_crc32_parts
