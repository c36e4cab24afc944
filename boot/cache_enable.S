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
 * r0-r3, midr, rend, work, rowp, sflags, lr and the flags, and preserves
 * everything else (kdest, machno, dtb, sp). No stack: a routine that calls
 * build_section_table or switch_on_mmu keeps its return address in rowp
 * meanwhile, and passes the section flags to build_section_table in sflags.
 * build_section_table returns the table address in r3, which switch_on_mmu
 * and TTBR0 take as it is. enable_caches_mmu_v7 keeps its VMSA test in r10
 * (vmsa), which build_section_table leaves alone.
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

vmsa	.req	r10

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
	mov	r0, #REGION_ALL_MEMORY		@ 1. region 7, data first
	mcr	REGION7_BASE_SIZE(r0)
	mcr	INSTR_REGION7_BASE_SIZE(r0)
	mov	r0, #REGION7_BIT		@ 2. cacheable (data first), bufferable
	mcr	CACHEABLE_BITS(r0)
	mcr	INSTR_CACHEABLE_BITS(r0)
	mcr	BUFFERABLE_BITS(r0)
	mov	r0, #REGION7_FULL_ACCESS	@ 3. permissions, instruction first
	mcr	INSTR_ACCESS_PERMISSIONS(r0)
	mcr	ACCESS_PERMISSIONS(r0)
	mov	r0, #0				@ 4.
	mcr	DRAIN_WRITE_BUFFER(r0)
	mcr	INVALIDATE_ICACHE(r0)
	mcr	INVALIDATE_DCACHE(r0)
	mrc	SCTLR(r0)			@ 5. protection unit, caches, write buffer
	orr	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W | SCTLR_D
	orr	r0, r0, #SCTLR_I
	mcr	SCTLR(r0)
	mov	r0, #0				@ 6.
	mcr	INVALIDATE_ICACHE(r0)
	mcr	INVALIDATE_DCACHE(r0)
	mov	pc, lr
endroutine enable_caches_mpu_v4

/* Protection unit with one unified cache. */
routine	enable_caches_mpu_v3
	mov	r0, #REGION_ALL_MEMORY		@ 1. region 7
	mcr	REGION7_BASE_SIZE(r0)
	mov	r0, #REGION7_BIT		@ 2. cacheable, bufferable
	mcr	CACHEABLE_BITS(r0)
	mcr	BUFFERABLE_BITS(r0)
	mov	r0, #REGION7_FULL_ACCESS	@ 3. permissions
	mcr	ACCESS_PERMISSIONS(r0)
	mov	r0, #0				@ 4.
	mcr	INVALIDATE_CACHE_V3(r0)
	mrc	SCTLR(r0)			@ 5. protection unit, cache, write buffer
	orr	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W
	mcr	SCTLR(r0)
	mov	r0, #0				@ 6.
	mcr	INVALIDATE_CACHE_V3(r0)
	mov	pc, lr
endroutine enable_caches_mpu_v3

/* ARMv6: the ARMv6 alignment model, then as enable_caches_mmu_v4. */
routine	enable_caches_mmu_v6
	mrc	SCTLR(r0)			@ 1. alignment checks off, U on
	bic	r0, r0, #SCTLR_A
	orr	r0, r0, #SCTLR_U
	mcr	SCTLR(r0)
endroutine enable_caches_mmu_v6
						@ 2. falls through

/* Pre-ARMv6 MMU. */
routine	enable_caches_mmu_v4
	mov	rowp, lr			@ 1. keep the return address
	mov	sflags, #SECTION_FLAGS_V4
	bl	build_section_table		@    r3 := table
	mov	r0, #0				@ 2.
	mcr	DRAIN_WRITE_BUFFER(r0)
	mcr	TLBIALL(r0)
	mrc	SCTLR(r0)			@ 3. + bits 4, 5, 12, 14
	orr	r0, r0, #SCTLR_P | SCTLR_D
	orr	r0, r0, #SCTLR_I | SCTLR_RR
	bl	switch_on_mmu			@ 4. + MMU, cache, write buffer
	mov	r0, #0				@ 5.
	mcr	TLBIALL(r0)
	mov	pc, rowp
endroutine enable_caches_mmu_v4

/* The Faraday part 0x526. */
routine	enable_caches_fa526
	mov	rowp, lr			@ 1. keep the return address
	mov	sflags, #SECTION_FLAGS_V4
	bl	build_section_table		@    r3 := table
	mov	r0, #0				@ 2.
	mcr	INVALIDATE_ID_CACHES(r0)
	mcr	DRAIN_WRITE_BUFFER(r0)
	mcr	TLBIALL(r0)
	mrc	SCTLR(r0)			@ 3. + instruction cache
	orr	r0, r0, #SCTLR_I
	bl	switch_on_mmu			@    + MMU, cache, write buffer
	mov	r0, #0				@ 4.
	mcr	TLBIALL(r0)
	mov	pc, rowp

/* Main-ID architecture 0xf (ARMv7, and ARMv6 cores with the CPUID scheme).
   Without VMSA support only the caches come on. */
endroutine enable_caches_fa526
routine	enable_caches_mmu_v7
	mrc	SCTLR(r0)			@ 1. the CP15 barriers below need CP15BEN
	tst	r0, #SCTLR_CP15BEN
	bne	1f
	orr	r0, r0, #SCTLR_CP15BEN
	mcr	SCTLR(r0)
	.arch	armv7-a
	isb
	.arch	armv4
1:	mov	rowp, lr			@ 2. keep the return address
	mrc	ID_MMFR0(vmsa)
	ands	vmsa, vmsa, #ID_MMFR0_VMSA	@    vmsa := 0 without VMSA support
	movne	sflags, #SECTION_FLAGS_V7	@ 3.
	blne	build_section_table		@    r3 := table
	mov	r0, #0				@ 4.
	mcr	CP15DSB(r0)
	cmp	vmsa, #0			@ 5.
	mcrne	TLBIALL(r0)
	mrc	SCTLR(r0)			@ 6. new SCTLR value (flags still vmsa)
	bic	r0, r0, #SCTLR_TRE
	bic	r0, r0, #SCTLR_A
	orr	r0, r0, #SCTLR_U
	orr	r0, r0, #SCTLR_I | SCTLR_RR
	orr	r0, r0, #SCTLR_C | SCTLR_W | SCTLR_P | SCTLR_CP15BEN
	orrne	r0, r0, #SCTLR_M
	beq	2f				@ 7. translation registers, with VMSA
	mrc	TTBCR(r1)
	bic	r1, r1, #TTBCR_EAE		@    short descriptors
	bic	r1, r1, #TTBCR_PD0 | TTBCR_N	@    TTBR0 walks, for every address
	mcr	TTBR0(r3)			@    walk attributes 0
	mov	r2, #DOMAIN0_CLIENT_OTHERS_MANAGER
	mcr	DACR(r2)
	mcr	TTBCR(r1)
2:	mov	r1, #0				@ 8.
	mcr	CP15ISB(r1)
	mcr	SCTLR(r0)			@ 9.
	mrc	SCTLR(r0)
	mcr	CP15ISB(r1)			@ 10.
	mov	pc, rowp
endroutine enable_caches_mmu_v7

/*
 * build_section_table: writes section_table for kdest with the section flags
 * in sflags and returns its address in r3. Changes r0-r3, midr and work.
 *
 * Entry i maps i MiB to itself: cacheable (B | 0xc02 | flags) inside the
 * window of 256 MiB from the table address rounded down to 256 KiB,
 * uncached (B | 0xc12) outside it. Then the section this code runs in and
 * the next one are made cacheable whatever the window, so that the code
 * still runs cached when the window does not cover it.
 */
routine	build_section_table
	sub	r3, kdest, #SECTION_TABLE_BYTES	@ 1. T := kdest - 16 KiB, 16 KiB-aligned
	mov	r3, r3, lsr #14
	mov	r3, r3, lsl #14
	mov	midr, r3, lsr #18		@ 2. W := T, 256 KiB-aligned
	mov	midr, midr, lsl #18
	add	work, midr, #WINDOW_BYTES	@    window end, modulo 2^32

	mov	r0, r3				@ 3. r0 walks the entries, r1 := B
	mov	r1, #0
1:	orr	r2, r1, #SECTION_FULL_ACCESS
	cmp	r1, midr			@    inside: W <= B < window end
	cmphs	work, r1
	orrls	r2, r2, #SECTION_UNCACHED_BITS
	orrhi	r2, r2, #SECTION_TYPE
	orrhi	r2, r2, sflags
	str	r2, [r0], #4
	adds	r1, r1, #SECTION_BYTES		@    4096 entries, until B wraps to 0
	bne	1b

	adr	r1, .				@ 4. the section of this code
	mov	r1, r1, lsr #20
	mov	r1, r1, lsl #20
	orr	r2, r1, #SECTION_FULL_ACCESS
	orr	r2, r2, #SECTION_BUFFERABLE
	orr	r2, r2, sflags
	add	r0, r3, r1, lsr #18
	str	r2, [r0]			@    entry S
	adds	r2, r2, #SECTION_BYTES		@    entry S + 1, except when S is the
	strcc	r2, [r0, #4]			@    last section (nothing lies beyond)
	mov	pc, lr				@ 5. table address in r3
endroutine build_section_table

/*
 * switch_on_mmu: r0 = the SCTLR value so far, r3 = the table. Adds the
 * MMU, cache and write-buffer enables and switches them on. The write, the
 * read-back and the return lie in one 32-byte block, fetched together; the
 * return consumes the value read (lr - (r0 >> 32) = lr), so it cannot
 * complete before the read.
 */
routine	switch_on_mmu
	orr	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W	@ 1.
	mcr	TTBR0(r3)			@ 2.
	mov	r1, #DOMAINS_ALL_MANAGER	@ 3.
	mcr	DACR(r1)
	b	1f				@ 4.
	.balign	32
1:	mcr	SCTLR(r0)
	mrc	SCTLR(r0)
	sub	pc, lr, r0, lsr #32
endroutine switch_on_mmu
