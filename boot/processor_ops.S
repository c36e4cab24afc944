/*
 * The three cache dispatchers and the processor operations table.
 *
 * enable_caches, disable_caches and clean_caches each pick a slot offset and
 * jump to dispatch_processor_op, which finds the first row of
 * processor_op_table matching the main ID register and jumps into that row's
 * slot. A slot is one instruction: a branch to the routine, or a plain
 * return. The link register still holds the return address into the
 * dispatcher's caller, so the routine returns straight there.
 *
 * Registers: see startup_state.inc. Scratch: r0-r3, r9 (midr), r10 (rend),
 * r11, r12 (rowp), flags. r6 (sflags) survives disable and clean. No stack.
 */
	.syntax unified
	.arm
	.arch	armv4
#include "startup_state.inc"

	.equ	SLOT_ENABLE, 8
	.equ	SLOT_DISABLE, 12
	.equ	SLOT_CLEAN, 16
	.equ	ROW_BYTES, 20

	.section .boot.enable, "ax"
	.global	enable_caches
enable_caches:
	mov	r3, #SLOT_ENABLE
	b	dispatch_processor_op

	.section .boot.dispatch, "ax"
	.global	dispatch_processor_op, processor_op_table
dispatch_processor_op:
	adr	rowp, processor_op_table
	mrc	p15, 0, midr, c0, c0, 0		@ MIDR
1:	ldmia	rowp, {r1, r2}			@ value, mask
	eor	r1, r1, midr
	tst	r1, r2
	addne	rowp, rowp, #ROW_BYTES
	bne	1b
	add	pc, rowp, r3			@ into the slot; lr untouched

/* Rows: value, mask, enable slot, disable slot, clean slot. The first row
   that matches wins; the last row matches every main ID. */
	.balign	4
processor_op_table:
	.word	0x00000000, 0x00000000		@ any other processor: nothing to do
	mov	pc, lr
	mov	pc, lr
	mov	pc, lr
	.balign	32

	.section .boot.disable_clean, "ax"
	.global	disable_caches, clean_caches
disable_caches:
	mov	r3, #SLOT_DISABLE
	b	dispatch_processor_op

/* clean_caches(start in r0, end in r1): the end travels in rend. */
clean_caches:
	mov	rend, r1
	mov	r3, #SLOT_CLEAN
	b	dispatch_processor_op
	.balign	32
