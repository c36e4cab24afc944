/*
 * enable_caches and the enable routines of processor_op_table, with
 * build_section_table and switch_on_mmu.
 *
 * MMU cores get a 16 KiB identity-mapped section table (section_table) in
 * the 16 KiB below kernel_dest and the MMU on; protection-unit cores get
 * region 7 over all memory. Either way the caches come on and stay on until
 * disable_caches.
 *
 * Registers (startup_state.inc). A routine is entered from its slot with lr
 * = the return address into the caller of enable_caches; it may change
 * r0-r3, r6, r9-r12, lr and the flags, and preserves everything else
 * (kdest, machno, dtb, sp). No stack: a routine that calls
 * build_section_table or switch_on_mmu keeps its return address in r12
 * meanwhile, and passes the section flags to build_section_table in r6.
 * build_section_table returns the table address in r3, which switch_on_mmu
 * and TTBR0 take as it is. enable_caches_mmu_v7 keeps its VMSA test in r10,
 * which build_section_table leaves alone.
 */
	.syntax unified
	.arm
	.arch	armv4
#include "lib/include/asm_macros.inc"
#include "image/layout.h"
#include "startup_state.inc"
#include "processor_ops.inc"
#include "cp15.h"

	.equ	SECTION_BYTES, 0x100000		/* one descriptor: 1 MiB */
	.equ	WINDOW_BYTES, 0x10000000	/* the cacheable window: 256 MiB */
	.equ	SECTION_FULL_ACCESS, 0xc00	/* AP = 0b11, domain 0 */
	.equ	SECTION_TYPE, 0x02		/* bits 1:0 = 0b10 */
	.equ	SECTION_BUFFERABLE, 0x04
	.equ	SECTION_UNCACHED_BITS, 0x12	/* section, bit 4 (XN on ARMv7) */
	.equ	SECTION_FLAGS_V4, 0x1e		/* cacheable, bufferable, bit 4 */
	.equ	SECTION_FLAGS_V7, 0x0e		/* cacheable, bufferable, executable */
	.equ	DOMAINS_ALL_MANAGER, 0xffffffff
	.equ	DOMAIN0_CLIENT_OTHERS_MANAGER, 0xfffffffd

	/* Protection region 7: base 0, size 2^32, enabled; cacheable and
	   bufferable; full access, every other region no access. */
	.equ	REGION_ALL_MEMORY, 0x3f
	.equ	REGION7_BIT, 0x80
	.equ	REGION7_FULL_ACCESS, 0xc000

	.section .boot.enable, "ax"
	.global	enable_caches
	.global	enable_caches_mpu_v4, enable_caches_mpu_v3, enable_caches_mmu_v6
	.global	enable_caches_mmu_v4, enable_caches_fa526, enable_caches_mmu_v7
	.global	build_section_table, switch_on_mmu

/* enable_caches: no arguments; runs the enable slot of the matching row. */
routine	enable_caches
	mov	r3, #SLOT_ENABLE
	b	dispatch_processor_op
endroutine enable_caches

/* Protection unit with separate instruction and data caches. */
routine	enable_caches_mpu_v4
	mov	r0, #REGION_ALL_MEMORY		@ region 7 over all memory, data first
	mcr	REGION7_BASE_SIZE(r0)
	mcr	INSTR_REGION7_BASE_SIZE(r0)
	mov	r0, #REGION7_BIT		@ cacheable (data first), bufferable
	mcr	CACHEABLE_BITS(r0)
	mcr	INSTR_CACHEABLE_BITS(r0)
	mcr	BUFFERABLE_BITS(r0)
	mov	r0, #REGION7_FULL_ACCESS	@ full access, instruction first
	mcr	INSTR_ACCESS_PERMISSIONS(r0)
	mcr	ACCESS_PERMISSIONS(r0)
	mov	r0, #0				@ write buffer drained, caches empty
	mcr	DRAIN_WRITE_BUFFER(r0)
	mcr	INVALIDATE_ICACHE(r0)
	mcr	INVALIDATE_DCACHE(r0)
	mrc	SCTLR(r0)			@ protection unit, caches, write buffer
	orr	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W | SCTLR_D
	orr	r0, r0, #SCTLR_I
	mcr	SCTLR(r0)
	mov	r0, #0				@ caches emptied again once on
	mcr	INVALIDATE_ICACHE(r0)
	mcr	INVALIDATE_DCACHE(r0)
	mov	pc, lr
endroutine enable_caches_mpu_v4

/* Protection unit with one unified cache. */
routine	enable_caches_mpu_v3
	mov	r0, #REGION_ALL_MEMORY		@ region 7 over all memory
	mcr	REGION7_BASE_SIZE(r0)
	mov	r0, #REGION7_BIT		@ cacheable, bufferable
	mcr	CACHEABLE_BITS(r0)
	mcr	BUFFERABLE_BITS(r0)
	mov	r0, #REGION7_FULL_ACCESS	@ full access
	mcr	ACCESS_PERMISSIONS(r0)
	mov	r0, #0				@ cache empty
	mcr	INVALIDATE_CACHE_V3(r0)
	mrc	SCTLR(r0)			@ protection unit, cache, write buffer
	orr	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W
	mcr	SCTLR(r0)
	mov	r0, #0				@ cache emptied again once on
	mcr	INVALIDATE_CACHE_V3(r0)
	mov	pc, lr
endroutine enable_caches_mpu_v3

/*
 * The start and the end of the pre-ARMv7 MMU routines: the section table
 * with the pre-ARMv7 flags, the return address kept in r12 meanwhile; and
 * the switch-on with the SCTLR value in r0, a TLB invalidate and the return.
 */
	.macro	build_section_table_v4
	mov	r12, lr				@ keep the return address
	mov	r6, #SECTION_FLAGS_V4
	bl	build_section_table		@ r3 := table
	.endm

	.macro	switch_on_mmu_and_return
	bl	switch_on_mmu			@ + MMU, cache, write buffer
	mov	r0, #0				@ no translation from before
	mcr	TLBIALL(r0)
	mov	pc, r12
	.endm

/* ARMv6: the ARMv6 alignment model, then as enable_caches_mmu_v4. */
routine	enable_caches_mmu_v6
	mrc	SCTLR(r0)			@ alignment checks off, U on
	bic	r0, r0, #SCTLR_A
	orr	r0, r0, #SCTLR_U
	mcr	SCTLR(r0)
						@ falls through
endroutine enable_caches_mmu_v6

/* Pre-ARMv6 MMU. */
routine	enable_caches_mmu_v4
	build_section_table_v4
	mov	r0, #0				@ write buffer drained, no stale TLB
	mcr	DRAIN_WRITE_BUFFER(r0)
	mcr	TLBIALL(r0)
	mrc	SCTLR(r0)			@ + bits 4, 5, 12, 14
	orr	r0, r0, #SCTLR_P | SCTLR_D
	orr	r0, r0, #SCTLR_I | SCTLR_RR
	switch_on_mmu_and_return
endroutine enable_caches_mmu_v4

/* The Faraday part 0x526. */
routine	enable_caches_fa526
	build_section_table_v4
	mov	r0, #0				@ caches empty, write buffer drained,
	mcr	INVALIDATE_ID_CACHES(r0)	@ no stale TLB
	mcr	DRAIN_WRITE_BUFFER(r0)
	mcr	TLBIALL(r0)
	mrc	SCTLR(r0)			@ + instruction cache
	orr	r0, r0, #SCTLR_I
	switch_on_mmu_and_return
endroutine enable_caches_fa526

/* Main-ID architecture 0xf (ARMv7, and ARMv6 cores with the CPUID scheme).
   Without VMSA support only the caches come on. */
routine	enable_caches_mmu_v7
vmsa	.req	r10
	enable_cp15_barriers r0			@ for the CP15 barriers below
	mov	r12, lr				@ keep the return address
	mrc	ID_MMFR0(vmsa)
	ands	vmsa, vmsa, #ID_MMFR0_VMSA	@ vmsa := 0 without VMSA support
	movne	r6, #SECTION_FLAGS_V7		@ with VMSA: the section table
	blne	build_section_table		@ r3 := table
	mov	r0, #0				@ table writes done
	mcr	CP15DSB(r0)
	cmp	vmsa, #0			@ with VMSA: no stale TLB
	mcrne	TLBIALL(r0)
	mrc	SCTLR(r0)			@ the new SCTLR value (flags still vmsa)
	bic	r0, r0, #SCTLR_TRE
	bic	r0, r0, #SCTLR_A
	orr	r0, r0, #SCTLR_U
	orr	r0, r0, #SCTLR_I | SCTLR_RR
	orr	r0, r0, #SCTLR_C | SCTLR_W | SCTLR_P | SCTLR_CP15BEN
	orrne	r0, r0, #SCTLR_M
	beq	2f				@ translation registers, with VMSA:
	mrc	TTBCR(r1)
	bic	r1, r1, #TTBCR_EAE		@ short descriptors
	bic	r1, r1, #TTBCR_PD0 | TTBCR_N	@ TTBR0 walks, for every address
	mcr	TTBR0(r3)			@ walk attributes 0
	mov	r2, #DOMAIN0_CLIENT_OTHERS_MANAGER
	mcr	DACR(r2)
	mcr	TTBCR(r1)
2:	mov	r1, #0				@ translation registers in place
	mcr	CP15ISB(r1)
	mcr	SCTLR(r0)			@ MMU and caches on
	mrc	SCTLR(r0)
	mcr	CP15ISB(r1)			@ running with them
	mov	pc, r12
	.unreq	vmsa
endroutine enable_caches_mmu_v7

/*
 * build_section_table: writes section_table for kdest with the section flags
 * in r6 and returns its address in r3. Changes r0-r3, r9 and r11.
 *
 * Entry i maps i MiB to itself: cacheable (B | 0xc02 | flags) inside the
 * window of 256 MiB from the table address rounded down to 256 KiB,
 * uncached (B | 0xc12) outside it. Then the section this code runs in and
 * the next one are made cacheable whatever the window, so that the code
 * still runs cached when the window does not cover it.
 */
routine	build_section_table
flags	.req	r6
table	.req	r3
window	.req	r9
window_end .req	r11
	sub	table, kdest, #SECTION_TABLE_BYTES	@ T := kdest - 16 KiB, 16 KiB-aligned
	mov	table, table, lsr #14
	mov	table, table, lsl #14
	mov	window, table, lsr #18		@ W := T, 256 KiB-aligned
	mov	window, window, lsl #18
	add	window_end, window, #WINDOW_BYTES	@ modulo 2^32

	mov	r0, table			@ every entry: r0 walks the table,
	mov	r1, #0				@ r1 := B
1:	orr	r2, r1, #SECTION_FULL_ACCESS
	cmp	r1, window			@ inside: W <= B < window end
	cmphs	window_end, r1
	orrls	r2, r2, #SECTION_UNCACHED_BITS
	orrhi	r2, r2, #SECTION_TYPE
	orrhi	r2, r2, flags
	str	r2, [r0], #4
	adds	r1, r1, #SECTION_BYTES		@ 4096 entries, until B wraps to 0
	bne	1b

	adr	r1, .				@ then the section of this code, S,
	mov	r1, r1, lsr #20			@ cacheable whatever the window
	mov	r1, r1, lsl #20
	orr	r2, r1, #SECTION_FULL_ACCESS
	orr	r2, r2, #SECTION_BUFFERABLE
	orr	r2, r2, flags
	add	r0, table, r1, lsr #18
	str	r2, [r0]			@ entry S
	adds	r2, r2, #SECTION_BYTES		@ entry S + 1, except when S is the
	strcc	r2, [r0, #4]			@ last section (nothing lies beyond)
	mov	pc, lr				@ the table address in r3
	.unreq	flags
	.unreq	table
	.unreq	window
	.unreq	window_end
endroutine build_section_table

/*
 * switch_on_mmu: r0 = the SCTLR value so far, r3 = the table. Adds the
 * MMU, cache and write-buffer enables and switches them on. The write, the
 * read-back and the return lie in one 32-byte block, fetched together; the
 * return consumes the value read (lr - (r0 >> 32) = lr), so it cannot
 * complete before the read.
 */
routine	switch_on_mmu
	orr	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W
	mcr	TTBR0(r3)			@ the table, every domain manager
	mov	r1, #DOMAINS_ALL_MANAGER
	mcr	DACR(r1)
	b	1f				@ on to the next 32-byte block
	.balign	32
1:	mcr	SCTLR(r0)
	mrc	SCTLR(r0)
	sub	pc, lr, r0, lsr #32
endroutine switch_on_mmu
