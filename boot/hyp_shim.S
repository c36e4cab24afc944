/*
 * The hyp shim: what stays behind in HYP mode while the start-up path runs in
 * supervisor mode, so that the kernel can be entered in HYP mode again.
 *
 * Call interface: HVC #0 from supervisor mode, call number in r0, argument in
 * r1, result in r0. Call 0 sets HVBAR to the argument; call 1 continues at
 * the argument in HYP mode; any other number answers hyp_shim_bad_call.
 *
 * Registers: hyp_shim_install uses only r4 and r7 (kdest and machno, which
 * hold nothing yet when it runs); the calls change only r0 and r1.
 */
	.syntax unified
	.arm
	.arch	armv4
#include "startup_state.inc"

	.section .boot.hyp_shim, "ax"
	.global	hyp_shim_install, hyp_shim_call, hyp_shim_retarget, hyp_shim_jump
	.global	hyp_shim_vectors, hyp_shim_bad_call

hyp_shim_install:
	mrs	r4, cpsr
	and	r4, r4, #MODE_MASK
	cmp	r4, #MODE_HYP
	movne	pc, lr				@ outside HYP mode: nothing to do
	adr	r4, hyp_shim_vectors
	mcr	p15, 4, r4, c12, c0, 0		@ HVBAR
	mov	pc, lr

	.arch	armv7-a
	.arch_extension virt
hyp_shim_call:
	cmp	r0, #1
	bxeq	r1				@ 1: continue there, in HYP mode
	cmp	r0, #0
	mcreq	p15, 4, r1, c12, c0, 0		@ 0: HVBAR := argument; result 0
	ldrne	r0, hyp_shim_bad_call		@ other: 0x0badca11
	eret

hyp_shim_retarget:
	mov	r1, r0
	mov	r0, #0
	hvc	#0
	mov	pc, lr

hyp_shim_jump:
	mov	r1, r0
	mov	r0, #1
	hvc	#0
	mov	pc, lr
	.arch	armv4

	.balign	32
hyp_shim_vectors:
	b	.				@ 0: not used
	b	.				@ 1: undefined instruction
	b	.				@ 2: HVC in HYP mode
	b	.				@ 3: prefetch abort
	b	.				@ 4: data abort
	b	hyp_shim_call			@ 5: HVC from a lower mode
	b	.				@ 6: IRQ
	b	.				@ 7: FIQ
hyp_shim_bad_call:
	.word	0x0badca11
