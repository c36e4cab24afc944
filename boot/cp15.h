/*
 * Names of the CP15 system-control operations the boot code and its tests
 * use, for the assembly and the C++ alike.
 *
 * Each operation is a macro of the register it transfers, expanding to the
 * coprocessor, opc1, Rt, CRn, CRm and opc2 of the MRC or MCR:
 *
 *     mrc  SCTLR(r0)              @ r0 := system control register
 *     mcr  TLBIALL(r0)            @ invalidate the unified TLB
 *
 * A 64-bit register takes the two registers of the MRRC or MCRR, low word
 * first: mrrc CNTVCT(r0, r1).
 *
 * In C++, cp15_read(ID_MMFR0) and cp15_write(SCTLR, value) do the same.
 *
 * Several encodings have two names: pre-ARMv6 cores and ARMv6/ARMv7 cores
 * call the same operation differently (DRAIN_WRITE_BUFFER is CP15DSB), and
 * protection-unit cores read the registers of c2, c3, c5 and c6 as region
 * settings rather than translation registers. The operand of a whole-cache,
 * TLB or barrier operation is ignored by the processor; the boot code passes
 * zero.
 */
/* Included by the assembly too: laid out by hand, with tabs. */
/* clang-format off */
#ifndef QUARN_BOOT_CP15_H
#define QUARN_BOOT_CP15_H

/* Identification. */
#define MIDR(rt)		p15, 0, rt, c0, c0, 0	/* main ID */
#define CTR(rt)			p15, 0, rt, c0, c0, 1	/* cache type */
#define MPIDR(rt)		p15, 0, rt, c0, c0, 5	/* multiprocessor affinity */
#define ID_PFR1(rt)		p15, 0, rt, c0, c1, 1	/* processor feature 1 */
#define ID_MMFR0(rt)		p15, 0, rt, c0, c1, 4	/* memory model feature 0 */
#define ID_MMFR1(rt)		p15, 0, rt, c0, c1, 5	/* memory model feature 1 */

/* System control and translation. */
#define SCTLR(rt)		p15, 0, rt, c1, c0, 0	/* system control */
#define TTBR0(rt)		p15, 0, rt, c2, c0, 0	/* translation table base 0 */
#define TTBCR(rt)		p15, 0, rt, c2, c0, 2	/* translation table base control */
#define DACR(rt)		p15, 0, rt, c3, c0, 0	/* domain access control */
#define VBAR(rt)		p15, 0, rt, c12, c0, 0	/* vector base */

/* Protection units of ARMv4 and ARMv5 ("data" also means unified). */
#define CACHEABLE_BITS(rt)		p15, 0, rt, c2, c0, 0	/* one bit per region */
#define INSTR_CACHEABLE_BITS(rt)	p15, 0, rt, c2, c0, 1
#define BUFFERABLE_BITS(rt)		p15, 0, rt, c3, c0, 0	/* one bit per region */
#define ACCESS_PERMISSIONS(rt)		p15, 0, rt, c5, c0, 0	/* two bits per region */
#define INSTR_ACCESS_PERMISSIONS(rt)	p15, 0, rt, c5, c0, 1
#define REGION7_BASE_SIZE(rt)		p15, 0, rt, c6, c7, 0
#define INSTR_REGION7_BASE_SIZE(rt)	p15, 0, rt, c6, c7, 1

/* Caches, branch predictor and barriers (c7). */
#define INVALIDATE_CACHE_V3(rt)		p15, 0, rt, c7, c0, 0	/* unified cache of a protection-unit core */
#define INVALIDATE_ICACHE(rt)		p15, 0, rt, c7, c5, 0
#define ICIALLU(rt)			INVALIDATE_ICACHE(rt)
#define FLUSH_PREFETCH_BUFFER(rt)	p15, 0, rt, c7, c5, 4
#define CP15ISB(rt)			FLUSH_PREFETCH_BUFFER(rt)
#define BPIALL(rt)			p15, 0, rt, c7, c5, 6	/* branch predictor */
#define INVALIDATE_DCACHE(rt)		p15, 0, rt, c7, c6, 0
#define INVALIDATE_ID_CACHES(rt)	p15, 0, rt, c7, c7, 0	/* instruction and data */
#define DRAIN_WRITE_BUFFER(rt)		p15, 0, rt, c7, c10, 4
#define CP15DSB(rt)			DRAIN_WRITE_BUFFER(rt)
#define CLEAN_INVALIDATE_DCACHE(rt)	p15, 0, rt, c7, c14, 0	/* entire data cache */
#define DCCIMVAC(rt)			p15, 0, rt, c7, c14, 1	/* one line by address */
#define CLEAN_INVALIDATE_DCACHE_INDEX(rt) p15, 0, rt, c7, c14, 2 /* one line by index */
#define TEST_CLEAN_INVALIDATE_DCACHE(rt) p15, 0, rt, c7, c14, 3	/* MRC to APSR_nzcv: Z once clean */
#define CLEAN_INVALIDATE_UNIFIED_CACHE(rt) p15, 0, rt, c7, c15, 0

/* TLB (c8). */
#define TLBIALL(rt)			p15, 0, rt, c8, c7, 0	/* entire unified TLB */

/* Generic timer. */
#define CNTVCT(rt, rt2)			p15, 1, rt, rt2, c14	/* virtual count, 64 bits */

/* HYP mode (virtualization extensions). */
#define HSCTLR(rt)		p15, 4, rt, c1, c0, 0	/* HYP system control */
#define HCR(rt)			p15, 4, rt, c1, c1, 0	/* hypervisor configuration */
#define HDCR(rt)		p15, 4, rt, c1, c1, 1	/* hypervisor debug configuration */
#define HCPTR(rt)		p15, 4, rt, c1, c1, 2	/* hypervisor coprocessor traps */
#define HSTR(rt)		p15, 4, rt, c1, c1, 3	/* hypervisor system traps */
#define HVBAR(rt)		p15, 4, rt, c12, c0, 0	/* HYP vector base */
#define HTCR(rt)		p15, 4, rt, c2, c0, 2	/* HYP translation control */
#define HTTBR(rt, rt2)		p15, 4, rt, rt2, c2	/* HYP translation table base, 64 bits */
#define HMAIR0(rt)		p15, 4, rt, c10, c2, 0	/* HYP memory attribute indirection 0 */
#define TLBIALLH(rt)		p15, 4, rt, c8, c7, 0	/* entire HYP TLB */
#define VPIDR(rt)		p15, 4, rt, c0, c0, 0	/* main ID the lower modes read */
#define VMPIDR(rt)		p15, 4, rt, c0, c0, 5	/* MPIDR the lower modes read */
#define ICC_HSRE(rt)		p15, 4, rt, c12, c9, 5	/* GIC CPU interface: HYP system-register enable */
#define ICH_HCR(rt)		p15, 4, rt, c12, c11, 0	/* GIC virtual CPU interface control */

/* SCTLR bits. */
#define SCTLR_M		(1 << 0)	/* MMU, or protection unit, enable */
#define SCTLR_A		(1 << 1)	/* alignment fault checking */
#define SCTLR_C		(1 << 2)	/* data or unified cache enable */
#define SCTLR_W		(1 << 3)	/* write buffer enable (reads as one on ARMv7) */
#define SCTLR_P		(1 << 4)	/* 32-bit exception handlers (reads as one from ARMv6) */
#define SCTLR_D		(1 << 5)	/* 32-bit data address range, before ARMv6 */
#define SCTLR_CP15BEN	(1 << 5)	/* ARMv7: CP15 barrier operations enabled */
#define SCTLR_ITD	(1 << 7)	/* IT instruction disable */
#define SCTLR_SED	(1 << 8)	/* SETEND instruction disable */
#define SCTLR_I		(1 << 12)	/* instruction cache enable */
#define SCTLR_RR	(1 << 14)	/* round-robin cache replacement */
#define SCTLR_WXN	(1 << 19)	/* writable means execute-never */
#define SCTLR_UWXN	(1 << 20)	/* unprivileged writable means execute-never */
#define SCTLR_U		(1 << 22)	/* ARMv6 unaligned access model */
#define SCTLR_TRE	(1 << 28)	/* TEX remap enable */

/* HSCTLR bits. */
#define HSCTLR_M	(1 << 0)	/* HYP MMU enable */
#define HSCTLR_C	(1 << 2)	/* HYP data cache enable */
#define HSCTLR_TE	(1 << 30)	/* exceptions taken to HYP mode in Thumb state */

/* Other register fields. */
#define HDCR_HPMN		0x1f		/* bits 4:0: counters the lower modes may use */
#define ID_PFR1_GIC		0xf0000000	/* bits 31:28: GIC system-register interface */
#define ICC_HSRE_SRE		(1 << 0)	/* system-register interface on at HYP */
#define ICC_HSRE_ENABLE		(1 << 3)	/* lower modes control their ICC_SRE */
#define ID_MMFR0_VMSA		0xf		/* bits 3:0: VMSA support, 0 for none */
#define ID_MMFR1_HARVARD_WHOLE	(0xf << 16)	/* bits 19:16: whole-cache operations */
#define TTBCR_N			0x7		/* bits 2:0: TTBR0 covers 4 GiB >> N */
#define TTBCR_PD0		(1 << 4)	/* no table walks through TTBR0 */
#define TTBCR_EAE		0x80000000	/* long-descriptor format */

#if !defined(__ASSEMBLER__)
#include <stdint.h>

#define CP15_TEXT_(...) #__VA_ARGS__
#define CP15_TEXT(...) CP15_TEXT_(__VA_ARGS__)

/* cp15_read(ID_MMFR0): the register's value. */
#define cp15_read(operation)                                        \
  ({                                                                \
    uint32_t cp15_value_;                                           \
    asm volatile("mrc " CP15_TEXT(operation(%0)) : "=r"(cp15_value_)); \
    cp15_value_;                                                    \
  })

/* cp15_write(SCTLR, value) */
#define cp15_write(operation, value) \
  asm volatile("mcr " CP15_TEXT(operation(%0)) : : "r"((uint32_t)(value)) : "memory")
#endif

#endif
