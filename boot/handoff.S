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
#include "startup_state.inc"

	.section .boot.handoff, "ax"
	.global	handoff_hyp_vectors, kernel_handoff, hyp_mmu_off_handoff

/* Reached only through HVBAR: an HVC from supervisor mode lands in slot 5,
   one issued in HYP mode (the UEFI path with the HYP MMU on) in slot 2. */
	.balign	32
handoff_hyp_vectors:
	b	.				@ 0: not used
	b	.				@ 1: undefined instruction
	b	hyp_mmu_off_handoff		@ 2: HVC in HYP mode
	b	.				@ 3: prefetch abort
	b	.				@ 4: data abort
	b	kernel_handoff			@ 5: HVC from a lower mode
	b	.				@ 6: IRQ
	b	.				@ 7: FIQ

kernel_handoff:
	mov	r0, #0
	mov	r1, machno
	mov	r2, dtb
	mov	pc, kdest

	.arch	armv7-a
	.arch_extension virt
hyp_mmu_off_handoff:
	mrc	p15, 4, r0, c1, c0, 0		@ HSCTLR
	bic	r0, r0, #(1 << 2) | (1 << 0)	@ HYP data cache and MMU off
	mcr	p15, 4, r0, c1, c0, 0
	isb
	b	kernel_handoff
	.arch	armv4
