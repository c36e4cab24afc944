/*
 * Kernel hand-off: the HYP vectors of the hand-off, kernel_handoff and
 * hyp_mmu_off_handoff.
 *
 * Registers: see startup_state.inc. Reads kdest, machno and dtb; sets r0-r2
 * by the kernel hand-off contract.
 */
	.syntax unified
	.arm
	.arch	armv4
#include "lib/include/asm_macros.inc"
#include "cp15.h"
#include "startup_state.inc"

	.section .boot.handoff, "ax"
	.global	handoff_hyp_vectors, kernel_handoff, hyp_mmu_off_handoff

/* Reached only through HVBAR: an HVC from supervisor mode lands in slot 5,
   one issued in HYP mode (the UEFI path with the HYP MMU on) in slot 2. */
	.balign	32
object	handoff_hyp_vectors
	b	.				@ 0: not used
	b	.				@ 1: undefined instruction
	b	hyp_mmu_off_handoff		@ 2: HVC in HYP mode
	b	.				@ 3: prefetch abort
	b	.				@ 4: data abort
	b	kernel_handoff			@ 5: HVC from a lower mode
	b	.				@ 6: IRQ
	b	.				@ 7: FIQ
endobject handoff_hyp_vectors

routine	kernel_handoff
	mov	r0, #0
	mov	r1, machno
	mov	r2, dtb
	mov	pc, kdest
endroutine kernel_handoff

	.arch	armv7-a
	.arch_extension virt
routine	hyp_mmu_off_handoff
	mrc	HSCTLR(r0)
	bic	r0, r0, #HSCTLR_C | HSCTLR_M	@ HYP data cache and MMU off
	mcr	HSCTLR(r0)
	isb
	b	kernel_handoff
endroutine hyp_mmu_off_handoff
	.arch	armv4
