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
#include "processor_modes.inc"

	.section .boot.handoff, "ax"
	.global	handoff_hyp_vectors, kernel_handoff, hyp_mmu_off_handoff

/* Reached only through HVBAR: an HVC from supervisor mode lands in slot 5,
   one issued in HYP mode (the UEFI path with the HYP MMU on) in slot 2. */
	.balign	32
routine	handoff_hyp_vectors
	hyp_vectors hyp_mmu_off_handoff, kernel_handoff
endroutine handoff_hyp_vectors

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
