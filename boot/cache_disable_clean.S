/*
 * disable_caches and clean_caches with the disable and clean routines of
 * processor_op_table.
 *
 * A clean routine writes dirty data-cache lines back and invalidates the
 * instruction cache; a disable routine switches the MMU or protection unit
 * and the data cache (before ARMv7 also the write buffer) off and then
 * invalidates, writing nothing back: callers clean what they need first.
 * While caches_pending_bit is set in kdest the data cache has not been
 * switched on by this image, and the clean routines leave it alone.
 *
 * Registers (startup_state.inc). A routine is entered from its slot with lr
 * = the return address into the dispatcher's caller and r9 = the main ID
 * value that matched; clean routines also get r0 = range start and r10 =
 * range end (exclusive), which only clean_caches_v7 uses. They may change
 * r0-r3, r9-r12 and the flags, and preserve everything else, r6 (the
 * section flags) included. No stack.
 */
	.syntax unified
	.arm
	.arch	armv4
#include "lib/include/asm_macros.inc"
#include "startup_state.inc"
#include "processor_ops.inc"
#include "cp15.h"

	.equ	V4_EVICT_BYTES, 0x10000		/* read-to-evict defaults, for a */
	.equ	V4_EVICT_STEP, 32		/* core without cache type register */

/* The start of the pre-ARMv6 clean routines: while caches_pending_bit is
   set this image has not switched the data cache on, and there is nothing
   to clean. */
	.macro	return_if_caches_pending
	tst	kdest, #CACHES_PENDING
	movne	pc, lr
	.endm

/* The end of the pre-ARMv6 whole-cache cleans, with r0 = 0: the instruction
   cache invalidated, the write buffer drained, and back. */
	.macro	invalidate_icache_drain_and_return
	mcr	INVALIDATE_ICACHE(r0)
	mcr	DRAIN_WRITE_BUFFER(r0)
	mov	pc, lr
	.endm

	.section .boot.disable_clean, "ax"
	.global	disable_caches, clean_caches
	.global	disable_caches_mpu_v4, disable_caches_mpu_v3
	.global	disable_caches_mmu_v4, disable_caches_mmu_v7
	.global	clean_caches_mpu_v4, clean_caches_v3, clean_caches_fa526
	.global	clean_caches_v5tej, clean_caches_v4, clean_caches_v6, clean_caches_v7

/* disable_caches: no arguments; runs the disable slot of the matching row. */
routine	disable_caches
	mov	r3, #SLOT_DISABLE
	b	dispatch_processor_op
endroutine disable_caches

routine	disable_caches_mpu_v4
	mrc	SCTLR(r0)
	bic	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W
	mcr	SCTLR(r0)
	mov	r0, #0
	mcr	DRAIN_WRITE_BUFFER(r0)
	mcr	INVALIDATE_DCACHE(r0)
	mcr	INVALIDATE_ICACHE(r0)
	mov	pc, lr
endroutine disable_caches_mpu_v4

routine	disable_caches_mpu_v3
	mrc	SCTLR(r0)
	bic	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W
	mcr	SCTLR(r0)
	mov	r0, #0
	mcr	INVALIDATE_CACHE_V3(r0)
	mov	pc, lr
endroutine disable_caches_mpu_v3

routine	disable_caches_mmu_v4
	mrc	SCTLR(r0)
	bic	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W
	mcr	SCTLR(r0)
	mov	r0, #0
	mcr	INVALIDATE_ID_CACHES(r0)
	mcr	TLBIALL(r0)
	mov	pc, lr
endroutine disable_caches_mmu_v4

/* The write buffer bit reads as one on ARMv7: only MMU and data cache. */
routine	disable_caches_mmu_v7
	mrc	SCTLR(r0)
	bic	r0, r0, #SCTLR_M | SCTLR_C
	mcr	SCTLR(r0)
	mov	r0, #0
	mcr	TLBIALL(r0)
	mcr	BPIALL(r0)
	mcr	CP15DSB(r0)
	mcr	CP15ISB(r0)
	mov	pc, lr
endroutine disable_caches_mmu_v7

/* clean_caches(r0 = start, r1 = end): the end travels on in r10, since the
   lookup overwrites r1. */
routine	clean_caches
	mov	r10, r1
	mov	r3, #SLOT_CLEAN
	b	dispatch_processor_op
endroutine clean_caches

/* Clean and invalidate by index: 8 segments of 64 lines, segment-major. */
routine	clean_caches_mpu_v4
	return_if_caches_pending
	mov	r1, #7 << 5			@ segment 7 (bits 7:5) down to 0
1:	orr	r2, r1, #63 << 26		@ index 63 (bits 31:26) down to 0
2:	mcr	CLEAN_INVALIDATE_DCACHE_INDEX(r2)
	subs	r2, r2, #1 << 26
	bhs	2b				@ until the index passes 0
	subs	r1, r1, #1 << 5
	bhs	1b				@ until the segment passes 0
	mov	r0, #0
	invalidate_icache_drain_and_return
endroutine clean_caches_mpu_v4

routine	clean_caches_v3
	return_if_caches_pending
	mov	r0, #0				@ the whole unified cache
	mcr	INVALIDATE_CACHE_V3(r0)
	mov	pc, lr
endroutine clean_caches_v3

routine	clean_caches_fa526
	return_if_caches_pending
	mov	r0, #0				@ the whole data cache
	mcr	CLEAN_INVALIDATE_DCACHE(r0)
	invalidate_icache_drain_and_return
endroutine clean_caches_fa526

routine	clean_caches_v5tej
	return_if_caches_pending
1:	mrc	TEST_CLEAN_INVALIDATE_DCACHE(APSR_nzcv)	@ Z once no line is dirty
	bne	1b
	mov	r0, #0
	invalidate_icache_drain_and_return
endroutine clean_caches_v5tej

/*
 * Read-to-evict: reading twice the data cache's size of the running image,
 * one word per line, fills the cache with clean lines and so writes back
 * every dirty line it held. The size and line length come from the cache
 * type register; a core without one returns the main ID for it, and then
 * the defaults hold.
 */
routine	clean_caches_v4
midr	.req	r9
	return_if_caches_pending
	mov	r1, #V4_EVICT_BYTES		@ r1 := region size, r2 := step:
	mov	r2, #V4_EVICT_STEP		@ the defaults first
	mrc	CTR(r3)				@ a cache type register?
	teq	r3, midr
	beq	1f
	mov	r0, r3, lsr #18			@ 1 KiB << size (bits 20:18),
	and	r0, r0, #7
	mov	r1, #1024
	mov	r1, r1, lsl r0
	tst	r3, #1 << 14			@ and half as much again when
	addne	r1, r1, r1, lsr #1		@ bit 14 (M) is set
	mov	r0, r3, lsr #12			@ 8 bytes << line length (bits 13:12)
	and	r0, r0, #3
	mov	r2, #8
	mov	r2, r2, lsl r0
1:	adr	r0, 1b				@ the reads: P := this code,
	bic	r0, r0, #63			@ 64-byte aligned
	add	r1, r0, r1			@ end := P + region size
2:	ldr	r3, [r0], r2			@ value discarded
	teq	r0, r1
	bne	2b
	mov	r0, #0				@ then both caches empty and the
	mcr	INVALIDATE_ICACHE(r0)		@ write buffer drained
	mcr	INVALIDATE_DCACHE(r0)
	mcr	DRAIN_WRITE_BUFFER(r0)
	mov	pc, lr
	.unreq	midr
endroutine clean_caches_v4

routine	clean_caches_v6
	mov	r0, #0
	tst	kdest, #CACHES_PENDING
	mcreq	CLEAN_INVALIDATE_DCACHE(r0)	@ data cache, unless pending
	mcr	INVALIDATE_ICACHE(r0)		@ instruction cache
	mcreq	CLEAN_INVALIDATE_UNIFIED_CACHE(r0)	@ unified cache, unless pending
	mcr	CP15DSB(r0)			@ all of it done
	mov	pc, lr
endroutine clean_caches_v6

/*
 * By address, one DCCIMVAC per line of the smallest data-cache line size,
 * from the line holding the start to the line holding end - 1 (unsigned);
 * or one whole-cache operation where ID_MMFR1 announces it.
 */
routine	clean_caches_v7
rend	.req	r10
line_mask .req	r11
	enable_cp15_barriers r1			@ for the CP15 barriers below
	tst	kdest, #CACHES_PENDING		@ caches pending: only the
	bne	4f				@ instruction cache
	mrc	ID_MMFR1(r1)			@ a whole-cache operation?
	tst	r1, #ID_MMFR1_HARVARD_WHOLE
	movne	r1, #0
	mcrne	CLEAN_INVALIDATE_DCACHE(r1)	@ whole cache; the range is ignored
	bne	4f
	mrc	CTR(r1)				@ line := 4 << DminLine (bits 19:16)
	mov	r1, r1, lsr #16
	and	r1, r1, #0xf
	mov	r2, #4
	mov	r2, r2, lsl r1
	sub	line_mask, r2, #1
	bic	r0, r0, line_mask		@ r0 := line holding the start
	sub	r3, rend, #1
	bic	r3, r3, line_mask		@ r3 := line holding end - 1
	cmp	r0, r3
	bhi	4f				@ no line
3:	mcr	DCCIMVAC(r0)
	cmp	r0, r3				@ compared before the step, so that
	add	r0, r0, r2			@ the last line of memory ends it too
	blo	3b
4:	mov	r0, #0				@ then the instruction cache, with
	mcr	CP15DSB(r0)			@ barriers on both sides
	mcr	ICIALLU(r0)
	mcr	CP15DSB(r0)
	mcr	CP15ISB(r0)
	mov	pc, lr
	.unreq	rend
	.unreq	line_mask
endroutine clean_caches_v7

	.balign	32				@ no-op fill
