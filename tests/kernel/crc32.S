/*
 * CRC32 as zlib and Python's binascii.crc32 compute it (reflected,
 * polynomial 0xedb88320, initial value and final xor 0xffffffff), one byte
 * per step through a 256-entry table.
 *
 * Registers: arguments in r0-r2, result in r0; r3 and r12 are scratch.
 */
	.syntax unified
	.arm
	.arch	armv4

	.equ	CRC32_POLYNOMIAL, 0xedb88320

	.text
	.global	crc32_make_table, crc32

/* crc32_make_table(r0 = table): writes the 256 words at r0. */
crc32_make_table:
	ldr	r12, =CRC32_POLYNOMIAL
	mov	r1, #0				@ table index n
1:	mov	r2, r1				@ c := n, shifted out bit by bit
	mov	r3, #8
2:	movs	r2, r2, lsr #1
	eorcs	r2, r2, r12
	subs	r3, r3, #1
	bne	2b
	str	r2, [r0, r1, lsl #2]
	add	r1, r1, #1
	cmp	r1, #256
	bne	1b
	mov	pc, lr

/* r0 := crc32(r0 = table, r1 = start, r2 = length in bytes) */
crc32:
	mvn	r3, #0				@ r3: running value
	add	r2, r1, r2			@ r2: end
	b	2f
1:	ldrb	r12, [r1], #1
	eor	r12, r12, r3
	and	r12, r12, #0xff
	ldr	r12, [r0, r12, lsl #2]
	eor	r3, r12, r3, lsr #8
2:	cmp	r1, r2
	bne	1b
	mvn	r0, r3
	mov	pc, lr
	.ltorg
