/*
 * dispatch_processor_op and processor_op_table.
 *
 * The three dispatchers (enable_caches in cache_enable.S, disable_caches and
 * clean_caches in cache_disable_clean.S) jump here with the offset of their
 * slot. The lookup finds the first row of processor_op_table that matches
 * the main ID register and jumps into that row's slot, leaving lr alone: a
 * slot is one instruction, a branch to the routine or a plain return, so the
 * routine returns straight to the dispatcher's caller. Slots are relative
 * branches and the table is found relative to pc, so nothing here needs
 * relocation and the lookup works wherever the image runs.
 *
 * Registers (startup_state.inc): in, r3 = slot offset (and for clean, r0 =
 * start, r10 = end). Out, into the routine: r12 (rowp) = the matched row,
 * r9 (midr) = the main ID value. r1 and r2 are overwritten. No stack.
 */
	.syntax unified
	.arm
	.arch	armv4
#include "lib/include/asm_macros.inc"
#include "startup_state.inc"
#include "processor_ops.inc"
#include "cp15.h"

/* One row: the main-ID value and mask, then the enable, disable and clean
   slots, each a branch to the routine named or, for "return", a return. */
	.macro	slot routine
	.ifc	\routine, return
	mov	pc, lr
	.else
	b	\routine
	.endif
	.endm

	.macro	row value, mask, enable, disable, clean
	.word	\value, \mask
	slot	\enable
	slot	\disable
	slot	\clean
	.endm

	.section .boot.dispatch, "ax"
	.global	dispatch_processor_op, processor_op_table

routine	dispatch_processor_op
rowp	.req	r12
midr	.req	r9
	adr	rowp, processor_op_table	@ from the first row
	mrc	MIDR(midr)			@ main ID, once per call
1:	ldmia	rowp, {r1, r2}			@ the row's value and mask
	eor	r1, r1, midr
	tst	r1, r2
	addne	rowp, rowp, #ROW_BYTES		@ no match: the next row
	bne	1b
	add	pc, rowp, r3			@ match: into the slot, lr untouched
	.unreq	rowp
	.unreq	midr
endroutine dispatch_processor_op

/* The first matching row wins: the specific rows come before the generic
   ones that also match their parts, and the last row matches every value. */
routine	processor_op_table
	@    value       mask        enable                disable                clean
	row  0x41000000, 0xff00f000, return,               return,                return		@ 0: ARM, bits 15:12 = 0
	row  0x41007000, 0xfff8fe00, return,               return,                return		@ 1: ARM parts 0x700-0x71f
	row  0x41807200, 0xffffff00, enable_caches_mmu_v4, disable_caches_mmu_v4, return		@ 2: ARM parts 0x720-0x72f
	row  0x41007400, 0xff00ff00, enable_caches_mpu_v3, disable_caches_mpu_v3, clean_caches_v3	@ 3: ARM parts 0x740-0x74f
	row  0x41009400, 0xff00ff00, enable_caches_mpu_v4, disable_caches_mpu_v4, clean_caches_mpu_v4	@ 4: ARM parts 0x940-0x94f
	row  0x41069260, 0xff0ffff0, enable_caches_mmu_v4, disable_caches_mmu_v4, clean_caches_v5tej	@ 5: ARM part 0x926, ARMv5TEJ
	row  0x00007000, 0x0000f000, return,               return,                return		@ 6: bits 15:12 = 7
	row  0x4401a100, 0xffffffe0, enable_caches_mmu_v4, disable_caches_mmu_v4, clean_caches_v4	@ 7: DEC parts 0xa10, 0xa11
	row  0x6901b110, 0xfffffff0, enable_caches_mmu_v4, disable_caches_mmu_v4, clean_caches_v4	@ 8: Intel part 0xb11
	row  0x56056900, 0xffffff00, enable_caches_mmu_v4, disable_caches_mmu_v4, clean_caches_v4	@ 9: Marvell parts 0x690-0x69f
	row  0x56158000, 0xfffff000, enable_caches_mmu_v4, disable_caches_mmu_v4, clean_caches_v5tej	@ 10: Marvell variant 1, parts 0x800-0x8ff
	row  0x56050000, 0xff0f0000, enable_caches_mmu_v4, disable_caches_mmu_v4, clean_caches_v5tej	@ 11: Marvell ARMv5TE
	row  0x66015261, 0xff01fff1, enable_caches_fa526,  disable_caches_mmu_v4, clean_caches_fa526	@ 12: Faraday part 0x526
	row  0x00020000, 0x000f0000, enable_caches_mmu_v4, disable_caches_mmu_v4, clean_caches_v4	@ 13: ARMv4T
	row  0x00050000, 0x000f0000, enable_caches_mmu_v4, disable_caches_mmu_v4, clean_caches_v4	@ 14: ARMv5TE
	row  0x00060000, 0x000f0000, enable_caches_mmu_v4, disable_caches_mmu_v4, clean_caches_v5tej	@ 15: ARMv5TEJ
	row  0x0007b000, 0x000ff000, enable_caches_mmu_v6, disable_caches_mmu_v4, clean_caches_v6	@ 16: ARMv6, bits 15:12 = 0xb
	row  0x000f0000, 0x000f0000, enable_caches_mmu_v7, disable_caches_mmu_v7, clean_caches_v7	@ 17: CPUID scheme (ARMv7)
	row  0x00000000, 0x00000000, return,               return,                return		@ 18: every other processor
endroutine processor_op_table

	.balign	32				@ no-op fill: disable_caches follows
