/*
 * The hyp shim: what stays behind in HYP mode while the start-up path runs in
 * supervisor mode, so that the kernel can be entered in HYP mode again.
 *
 * hyp_shim_install points HVBAR at hyp_shim_vectors and brings the HYP
 * configuration into a neutral state for the lower modes; the caller then
 * leaves HYP mode itself. Outside HYP mode it returns at once.
 *
 * Call interface: HVC #0 from supervisor mode, call number in r0, argument in
 * r1, result in r0. Call 0 sets HVBAR to the argument (result 0); call 1
 * continues at the argument in HYP mode (bx, so bit 0 selects Thumb); any
 * other number answers hyp_shim_bad_call.
 *
 * Registers: hyp_shim_install uses only r4 and r7 (kdest and machno; its
 * callers keep nothing in them across the call) and the flags, and no stack. The calls change
 * only r0 (retarget and jump also r1); the caller's flags come back with its
 * status through the exception return.
 */
	.syntax unified
	.arm
	.arch	armv4
#include "lib/include/asm_macros.inc"
#include "cp15.h"
#include "startup_state.inc"
#include "processor_modes.inc"

	.section .boot.hyp_shim, "ax"
	.global	hyp_shim_install, hyp_shim_call, hyp_shim_retarget, hyp_shim_jump
	.global	hyp_shim_vectors, hyp_shim_bad_call

	.arch	armv7-a
	.arch_extension virt
routine	hyp_shim_install
	mode_is_hyp r4, cpsr
	movne	pc, lr				@ outside HYP mode: nothing to do

	adr	r4, hyp_shim_vectors
	mcr	HVBAR(r4)
	mov	r4, #0
	mcr	HCR(r4)				@ no traps, no stage 2
	mcr	HCPTR(r4)			@ no coprocessor traps
	mcr	HSTR(r4)			@ no CP15 traps
	mcr	HSCTLR(r4)			@ HYP MMU and caches off, ARM, LE
	mrc	HDCR(r4)			@ keep HPMN, clear traps
	and	r4, r4, #HDCR_HPMN
	mcr	HDCR(r4)

	mrc	SCTLR(r4)			@ of the lower modes
	orr	r4, r4, #SCTLR_CP15BEN
	bic	r4, r4, #SCTLR_ITD | SCTLR_SED
	bic	r4, r4, #SCTLR_WXN | SCTLR_UWXN
	mcr	SCTLR(r4)

	mrc	MIDR(r4)			@ VPIDR := MIDR
	mcr	VPIDR(r4)
	mrc	MPIDR(r4)			@ VMPIDR := MPIDR
	mcr	VMPIDR(r4)

	mrc	ID_PFR1(r4)			@ GIC system registers?
	tst	r4, #ID_PFR1_GIC
	moveq	pc, lr
	mrc	ICC_HSRE(r4)
	orr	r4, r4, #ICC_HSRE_SRE | ICC_HSRE_ENABLE
	mcr	ICC_HSRE(r4)
	isb
	mrc	ICC_HSRE(r4)
	tst	r4, #ICC_HSRE_SRE
	moveq	pc, lr				@ the interface did not switch on
	mov	r4, #0
	mcr	ICH_HCR(r4)			@ virtual CPU interface off
	mov	pc, lr
endroutine hyp_shim_install

/* Slot 5 of hyp_shim_vectors: an HVC from supervisor mode. */
routine	hyp_shim_call
	cmp	r0, #1
	bxeq	r1				@ 1: continue there, in HYP mode
	cmp	r0, #0
	mcreq	HVBAR(r1)			@ 0: HVBAR := argument; result 0
	ldrne	r0, hyp_shim_bad_call		@ other: 0x0badca11, nothing changed
	eret
endroutine hyp_shim_call

/* hyp_shim_retarget(new vector base in r0): call 0. */
routine	hyp_shim_retarget
	mov	r1, r0
	mov	r0, #0
	hvc	#0
	mov	pc, lr
endroutine hyp_shim_retarget

/* hyp_shim_jump(address in r0): call 1; does not come back. */
routine	hyp_shim_jump
	mov	r1, r0
	mov	r0, #1
	hvc	#0
	mov	pc, lr
endroutine hyp_shim_jump
	.arch	armv4

	.balign	32
routine	hyp_shim_vectors
	hyp_vectors ., hyp_shim_call
endroutine hyp_shim_vectors
object	hyp_shim_bad_call
	.word	0x0badca11
endobject hyp_shim_bad_call
