/*
 * efi_handoff_entry(kernel address, device-tree address, device-tree size):
 * the second entry of the boot wrapper, called by the EFI stub as its last
 * act, after boot services have ended. It turns the state the firmware left
 * into the one fixup_and_unpack expects and joins the start-up path there;
 * memory-start detection, the cache decision and the placement check do not
 * run. It never returns.
 *
 * The caller guarantees that bit 0 of the kernel address is clear, that the
 * kernel, the 16 KiB below it, the device tree and the image with its
 * zero-initialised area, stack and heap do not overlap, and that the call is
 * made in ARM state, in HYP mode or in a mode with its own SPSR.
 *
 * The three cases:
 *   HYP, HYP MMU on:  stay in HYP on the firmware's mapping; exceptions to
 *                     HYP run in ARM state; HVBAR := handoff_hyp_vectors, so
 *                     that the hand-off's HVC switches the HYP MMU off.
 *   HYP, HYP MMU off: install the hyp shim and drop to supervisor mode with
 *                     A, I and F masked; entry_mode_record := HYP alone;
 *                     caches switched on after the zero-initialised area.
 *   any other mode:   mode and masks stay; caches pending when the MMU is off.
 *
 * Registers: see startup_state.inc. On the way to fixup_and_unpack kdest,
 * dtb, machno and sp take their start-up meaning. dtb_end (r5) holds the
 * tree's end across the first clean, kept (r6) the kernel address across
 * hyp_shim_install (which uses r4 and r7); the cache routines preserve
 * both. No stack is used before sp is set.
 */
	.syntax unified
	.arm
	.arch	armv4
#include "lib/include/asm_macros.inc"
#include "cp15.h"
#include "startup_state.inc"
#include "processor_modes.inc"

	.section .boot.efi_entry, "ax"
	.global	efi_handoff_entry

routine	efi_handoff_entry
dtb_end	.req	r5
	mov	kdest, r0			@ caches_pending_bit clear
	mov	dtb, r1
	add	dtb_end, r1, r2

	ldr	r0, .Lhandoff_step_offset	@ clean the code that may run with
.Lhandoff_step_pc:				@ the MMU off: from the hand-off
	add	r0, pc, r0			@ step of fixup_and_unpack (through
	adr	r1, .Lentry_end			@ dispatch_processor_op, the table,
						@ the disable and clean routines
						@ and the hand-off) to the end of
						@ this entry
	bl	clean_caches

	mrs	r0, cpsr			@ entry_mode_record
	msr	spsr_cxsf, r0
	and	r0, r0, #MODE_MASK		@ the three cases, by mode and MMU
	cmp	r0, #MODE_HYP
	bne	3f

	.arch	armv7-a
	.arch_extension virt
	mrc	HSCTLR(r0)
	tst	r0, #HSCTLR_M
	beq	1f
	bic	r0, r0, #HSCTLR_TE		@ HYP, HYP MMU on: keep the mapping;
	mcr	HSCTLR(r0)			@ exceptions in ARM state, taken by
	ldr	r0, .Lhandoff_vectors_offset	@ the hand-off vectors
.Lhandoff_vectors_pc:
	add	r0, pc, r0
	mcr	HVBAR(r0)
	isb
	b	4f

kept	.req	r6				@ hyp_shim_install leaves r6 alone
1:	mov	kept, kdest			@ HYP, HYP MMU off: the shim, then
	bl	hyp_shim_install		@ supervisor mode, A, I, F masked
	mrs	r0, cpsr
	bic	r0, r0, #MODE_MASK
	orr	r0, r0, #MODE_SVC | PSR_I | PSR_F
	hyp_to_svc r0, r1, 2f
2:	mov	r0, #MODE_HYP			@ entry_mode_record: HYP alone
	msr	spsr_cxsf, r0
	orr	kdest, kept, #CACHES_PENDING
	b	4f
	.unreq	kept

3:	mrc	SCTLR(r0)			@ any other mode: caches pending
	tst	r0, #SCTLR_M			@ when the MMU is off
	orreq	kdest, kdest, #CACHES_PENDING

4:	mov	r0, dtb				@ clean the device tree
	mov	r1, dtb_end
	bl	clean_caches
	.unreq	dtb_end

	adr	r0, efi_stack_top		@ the image's own stack
	ldr	sp, [r0]
	add	sp, sp, r0
	mvn	machno, #0			@ machine number 0xffffffff
	b	fixup_and_unpack		@ and on as on the boot-loader path
.Lentry_end:
endroutine efi_handoff_entry

.Lhandoff_step_offset:
	.word	handoff_step - (.Lhandoff_step_pc + 8)
.Lhandoff_vectors_offset:
	.word	handoff_hyp_vectors - (.Lhandoff_vectors_pc + 8)
object	efi_stack_top
	.word	stack_top - efi_stack_top	@ the stack top, from this word
endobject efi_stack_top
