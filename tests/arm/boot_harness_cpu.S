/*
 * Processor work of the boot harness (boot_harness.cpp): mode changes, MMU
 * set-up, a debug monitor for user-mode entry, HYP vectors and register
 * checks for the hyp shim's call interface. Runs on ARMv7 with the
 * virtualization extensions (QEMU's virt board, Cortex-A15 or -A7).
 *
 * Registers: the functions follow the procedure-call standard unless they
 * say otherwise; the register checks fill r1-r12 with known values around
 * the code they test and return a mask of the registers that changed.
 */
	.syntax unified
	.arm
	.arch	armv7-a
	.arch_extension virt
#include "boot/cp15.h"
#include "boot/processor_modes.inc"

	.equ	SEMIHOSTING_SVC, 0x123456
	.equ	SYS_WRITE0, 0x04
	.equ	SYS_EXIT_EXTENDED, 0x20
	.equ	ADP_STOPPED_APPLICATION_EXIT, 0x20026
	.equ	MONITOR_SVC_REQUEST, 0x17	/* continue in supervisor mode */
	.equ	SCTLR_M_C_I, SCTLR_M | SCTLR_C | SCTLR_I
	.equ	CALL_MARKER, 0x5105		/* what other_hyp_vectors' slot 5 answers */

	.text
	.global	harness_cpsr, harness_hyp_to_svc, harness_jump
	.global	harness_enter_user
	.global	harness_svc_mmu_on, harness_hyp_mmu_on
	.global	harness_install_changes, harness_hvc_changes
	.global	other_hyp_vectors, read_hvbar_in_hyp
	.global	read_hyp_config, write_hyp_config
	.global	harness_call_cache_routine

harness_cpsr:
	mrs	r0, cpsr
	bx	lr

/* harness_hyp_to_svc(): returns in supervisor mode with A, I and F masked,
   on the same stack. */
harness_hyp_to_svc:
	mov	r0, sp
	msr	sp_svc, r0
	mrs	r0, cpsr
	bic	r0, r0, #MODE_MASK
	orr	r0, r0, #MODE_SVC | PSR_I | PSR_F
	orr	r0, r0, #PSR_A
	msr	spsr_cxsf, r0
	msr	elr_hyp, lr
	eret

/* harness_jump(address, r0, r1, r2): continues at address with those
   registers, as a boot loader does; does not return. */
harness_jump:
	mov	r12, r0
	mov	r0, r1
	mov	r1, r2
	mov	r2, r3
	bx	r12

/* harness_enter_user(address, r1, r2): points the vector base at the debug
   monitor, drops to user mode and continues at address with r0 = 0 and
   r1, r2 as given; does not return. Called in supervisor mode, whose stack
   the monitor then uses. */
harness_enter_user:
	adr	r3, monitor_vectors
	mcr	VBAR(r3)
	isb
	mov	r12, r0
	mov	r0, #0
	msr	cpsr_c, #MODE_USR | PSR_I | PSR_F
	bx	r12

/* The debug monitor: answers the supervisor call 0x123456 with r0 = 0x17,
   issued in user mode, by returning in supervisor mode to the instruction
   after it with every register but r0 unchanged (sp and lr take the user
   mode's values), and says so on the semihosting console, once per call.
   Anything else ends the run. */
	.balign	32
monitor_vectors:
	b	monitor_unexpected		@ reset
	b	monitor_unexpected		@ undefined instruction
	b	monitor_svc			@ supervisor call
	b	monitor_unexpected		@ prefetch abort
	b	monitor_unexpected		@ data abort
	b	monitor_unexpected
	b	monitor_unexpected		@ IRQ
	b	monitor_unexpected		@ FIQ

monitor_svc:
	stmfd	sp!, {lr}			@ [X] = return address
	stmfd	sp!, {r0 - r3, r12}
	mrs	r12, spsr
	and	r1, r12, #MODE_MASK
	cmp	r1, #MODE_USR
	bne	monitor_unexpected
	ldr	r1, [lr, #-4]
	bic	r1, r1, #0xff000000
	ldr	r2, =SEMIHOSTING_SVC
	cmp	r1, r2
	cmpeq	r0, #MONITOR_SVC_REQUEST
	bne	monitor_unexpected
	mov	r0, #SYS_WRITE0			@ semihosting from supervisor mode
	adr	r1, monitor_answered		@ is QEMU's, not ours
	svc	#SEMIHOSTING_SVC
	msr	cpsr_f, r12			@ the caller's flags
	ldmfd	sp!, {r0 - r3, r12}
	stmdb	sp, {sp, lr}^			@ [X - 8], [X - 4] = user sp, lr
	nop
	sub	r0, sp, #8
	ldmia	r0, {sp, lr, pc}		@ sp, lr := the user's; pc := [X]

monitor_unexpected:
	mov	r0, #SYS_WRITE0
	adr	r1, monitor_refused
	svc	#SEMIHOSTING_SVC
	mov	r0, #SYS_EXIT_EXTENDED		@ QEMU exits with status 3
	adr	r1, monitor_exit_block
	svc	#SEMIHOSTING_SVC
	b	.

monitor_exit_block:
	.word	ADP_STOPPED_APPLICATION_EXIT, 3

monitor_answered:
	.asciz	"harness: debug monitor answered supervisor call 0x17\n"
monitor_refused:
	.asciz	"harness: unexpected exception or supervisor call\n"
	.balign	4

/* harness_svc_mmu_on(short-descriptor table): MMU, data and instruction
   caches on, domain 0 client. */
harness_svc_mmu_on:
	mov	r1, #0
	mcr	TTBCR(r1)			@ short descriptors, TTBR0 only
	mcr	TTBR0(r0)
	mov	r1, #1
	mcr	DACR(r1)			@ domain 0 client
	mov	r1, #0
	mcr	TLBIALL(r1)
	mcr	ICIALLU(r1)
	dsb
	isb
	mrc	SCTLR(r1)
	ldr	r2, =SCTLR_M_C_I
	orr	r1, r1, r2
	mcr	SCTLR(r1)
	isb
	bx	lr

/* harness_hyp_mmu_on(long-descriptor table, HMAIR0, HTCR): HYP MMU, data
   and instruction caches on; exceptions to HYP mode in Thumb state (TE), as
   a firmware may leave it. */
harness_hyp_mmu_on:
	mcr	HMAIR0(r1)
	mcr	HTCR(r2)
	mov	r1, #0
	mcrr	HTTBR(r0, r1)
	mcr	TLBIALLH(r1)
	mcr	ICIALLU(r1)
	dsb
	isb
	mrc	HSCTLR(r1)
	ldr	r2, =SCTLR_M_C_I | HSCTLR_TE
	orr	r1, r1, r2
	mcr	HSCTLR(r1)
	isb
	bx	lr

/* harness_call_cache_routine(routine, const cache_call *): calls a cache
   routine or dispatcher of the image with the registers the start-up code
   gives it (boot/startup_state.inc): r0 = start, r1 and r10 = end, r9 = the
   main ID value, kdest (r4) = kernel_dest. Returns r12, the row a
   dispatcher matched. */
harness_call_cache_routine:
	stmfd	sp!, {r4 - r11, lr}
	mov	r12, r0
	ldr	r4, [r1, #12]
	ldmia	r1, {r0, r1, r9}
	mov	r10, r1
	mov	lr, pc
	mov	pc, r12
	mov	r0, r12
	ldmfd	sp!, {r4 - r11, pc}

/* read_hyp_config(hyp_config *) and write_hyp_config(const hyp_config *),
   in HYP mode: the record's words in the order of boot_harness.cpp. */
read_hyp_config:
	mrc	HVBAR(r1)
	mrc	HCR(r2)
	mrc	HCPTR(r3)
	mrc	HSTR(r12)
	stmia	r0!, {r1 - r3, r12}
	mrc	HSCTLR(r1)
	mrc	HDCR(r2)
	mrc	SCTLR(r3)
	mrc	VPIDR(r12)
	stmia	r0!, {r1 - r3, r12}
	mrc	VMPIDR(r1)
	mrc	ID_PFR1(r2)
	mov	r3, #0
	mov	r12, #0
	tst	r2, #ID_PFR1_GIC		@ GIC system registers
	beq	1f
	mrc	ICC_HSRE(r3)
	mrc	ICH_HCR(r12)
1:	stmia	r0!, {r1 - r3, r12}
	bx	lr

write_hyp_config:
	ldmia	r0!, {r1 - r3, r12}
	mcr	HVBAR(r1)
	mcr	HCR(r2)
	mcr	HCPTR(r3)
	mcr	HSTR(r12)
	ldmia	r0!, {r1 - r3, r12}
	mcr	HSCTLR(r1)
	mcr	HDCR(r2)
	mcr	SCTLR(r3)
	mcr	VPIDR(r12)
	ldmia	r0!, {r1 - r3, r12}
	mcr	VMPIDR(r1)
	mrc	ID_PFR1(r2)
	tst	r2, #ID_PFR1_GIC
	beq	1f
	mcr	ICH_HCR(r12)
	mcr	ICC_HSRE(r3)
1:	isb
	bx	lr

/* Fills r0-r3, r5, r6 and r8-r12 with patterns: rn := 0xa0a0a000 + n. */
	.macro	fill_registers
	ldr	r0, =0xa0a0a000
	add	r1, r0, #1
	add	r2, r0, #2
	add	r3, r0, #3
	add	r5, r0, #5
	add	r6, r0, #6
	add	r8, r0, #8
	add	r9, r0, #9
	add	r10, r0, #10
	add	r11, r0, #11
	add	r12, r0, #12
	.endm

/* r4 |= 1 << \number when \reg is not \base + \number; \reg is lost. */
	.macro	compare_register reg, number, base
	sub	\reg, \reg, \base
	cmp	\reg, #\number
	orrne	r4, r4, #1 << \number
	.endm

/* r4 |= 1 << n for each rn of r2, r3, r5, r6 and r8-r12 that no longer
   holds what fill_registers put there (\base holds 0xa0a0a000), and
   1 << 13 when sp is not saved_sp. Uses r0; the compared registers are lost. */
	.macro	compare_r2_to_r12_and_sp base
	compare_register r2, 2, \base
	compare_register r3, 3, \base
	compare_register r5, 5, \base
	compare_register r6, 6, \base
	compare_register r8, 8, \base
	compare_register r9, 9, \base
	compare_register r10, 10, \base
	compare_register r11, 11, \base
	compare_register r12, 12, \base
	ldr	r0, saved_sp
	cmp	r0, sp
	orrne	r4, r4, #1 << 13
	.endm

/* harness_install_changes(hyp_shim_install): calls it with every register
   but r4 and r7 (its scratch registers) set; returns the mask of the others
   that it changed. */
harness_install_changes:
	stmfd	sp!, {r4 - r11, lr}
	str	sp, saved_sp
	mov	lr, r0
	str	lr, call_target
	fill_registers
	mov	lr, pc
	ldr	pc, call_target
	mov	r4, #0
	ldr	r7, =0xa0a0a000
	compare_register r0, 0, r7
	compare_register r1, 1, r7
	compare_r2_to_r12_and_sp r7
	mov	r0, r4
	ldr	sp, saved_sp
	ldmfd	sp!, {r4 - r11, pc}

/* harness_hvc_changes(call, argument, uint32_t *result): HVC #0 in
   supervisor mode with r0 = call, r1 = argument and r2-r12 set; *result :=
   r0 afterwards; returns the mask of r1-r12 and sp that changed. */
harness_hvc_changes:
	stmfd	sp!, {r4 - r11, lr}
	str	sp, saved_sp
	str	r2, result_pointer
	str	r1, saved_argument
	mov	r4, r0
	mov	r7, r1
	fill_registers
	mov	r0, r4
	mov	r1, r7
	ldr	r4, =0xa0a0a004
	ldr	r7, =0xa0a0a007
	hvc	#0
	str	r0, result_value
	ldr	r0, =0xa0a0a000
	sub	r4, r4, r0			@ r4 becomes the mask
	subs	r4, r4, #4
	movne	r4, #1 << 4
	sub	r7, r7, r0
	cmp	r7, #7
	orrne	r4, r4, #1 << 7
	ldr	r7, saved_argument
	cmp	r1, r7
	orrne	r4, r4, #1 << 1
	mov	r7, r0
	compare_r2_to_r12_and_sp r7
	ldr	r0, result_pointer
	ldr	r1, result_value
	str	r1, [r0]
	mov	r0, r4
	ldr	sp, saved_sp
	ldmfd	sp!, {r4 - r11, pc}
	.ltorg

/* The harness runs from RAM with the MMU off or identity-mapped, so these
   words are writable where they are. */
	.balign	4
saved_sp:
	.word	0
call_target:
	.word	0
result_pointer:
	.word	0
result_value:
	.word	0
saved_argument:
	.word	0

/* Another HYP vector table for the shim's call 0: its slot 5 answers
   CALL_MARKER. */
	.balign	32
other_hyp_vectors:
	hyp_vectors ., other_hyp_call
other_hyp_call:
	movw	r0, #CALL_MARKER
	eret

/* Continued at by the shim's call 1, in HYP mode: returns HVBAR in r0 to the
   instruction after the caller's HVC (ELR_hyp and SPSR_hyp are the HVC's). */
read_hvbar_in_hyp:
	mrc	HVBAR(r0)
	eret
