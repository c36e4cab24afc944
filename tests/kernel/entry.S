/*
 * Quarn test kernel: a small position-independent ARM program that reports
 * the state it was entered in and a CRC32 of its own bytes on the board's
 * UART (lines "QTK key=value", hex), after a UEFI boot also what the EFI
 * stub handed over (uefi_dump.S), then ends QEMU through semihosting.
 * It runs on ARMv4 and later, in SVC or HYP mode, with MMU and caches off.
 *
 * The first word branches over the header (layout.inc), which the variant
 * tool make_test_kernel.py fills in: total length, UART kind and base, and
 * whether to dump the UEFI hand-over.
 *
 * Registers: r11 holds the workspace address (the kernel's end rounded up,
 * see layout.inc) from the first instructions on, and every routine of the
 * kernel keeps it; sp is the workspace's stack. While the entry state is
 * recorded, r4 is the entry address and r10 the mask of records taken.
 */
	.syntax unified
	.arm
	.arch	armv4
#include "layout.inc"
#include "boot/cp15.h"

	.equ	SEMIHOSTING_SVC, 0x123456
	.equ	SYS_EXIT, 0x18
	.equ	ADP_STOPPED_APPLICATION_EXIT, 0x20026

	.section .text.entry, "ax"
	.global	_start
_start:
	b	record_entry_state
	.word	TK_MAGIC
	.word	kernel_end		@ length: the base binary's own
	.word	UART_NONE
	.word	0			@ UART base
	.word	WORK_BYTES
	.word	0			@ flags

record_entry_state:
	mrs	r3, cpsr
	adr	r4, _start
	ldr	r11, [r4, #HEADER_LENGTH]
	add	r11, r11, r4
	add	r11, r11, #WORK_ALIGN - 1
	bic	r11, r11, #WORK_ALIGN - 1
	stmia	r11, {r0 - r4}			@ REC_R0, R1, R2, CPSR, ENTRY
	mov	r10, #PRESENT_ALWAYS | PRESENT_ID

	mrc	SCTLR(r0)
	mrc	MIDR(r1)
	str	r0, [r11, #REC_SCTLR]
	str	r1, [r11, #REC_MIDR]

	and	r0, r3, #MODE_MASK		@ in supervisor mode, its SPSR (the
	cmp	r0, #MODE_SVC			@ image's entry_mode_record)
	mrseq	r2, spsr
	streq	r2, [r11, #REC_SPSR]
	orreq	r10, r10, #PRESENT_SPSR
	cmp	r0, #MODE_HYP
	bne	1f
	.arch	armv7-a
	.arch_extension virt
	mrc	HSCTLR(r0)
	mrc	HVBAR(r2)
	.arch	armv4
	str	r0, [r11, #REC_HSCTLR]
	str	r2, [r11, #REC_HVBAR]
	orr	r10, r10, #PRESENT_HYP
	.arch	armv7-a
	.arch_extension virt
	mrc	HDCR(r0)
	mrc	HCR(r2)
	.arch	armv4
	str	r0, [r11, #REC_HDCR]
	str	r2, [r11, #REC_HCR]
	orr	r10, r10, #PRESENT_HYP_CONFIG

1:	and	r0, r1, #0x000f0000		@ MIDR architecture field 0xf: the
	cmp	r0, #0x000f0000			@ ID registers exist; ID_PFR1 bits
	bne	2f				@ 19:16 name the generic timer
	mrc	ID_PFR1(r0)
	tst	r0, #0x000f0000
	beq	2f
	.arch	armv7-a
	mrrc	CNTVCT(r0, r2)
	.arch	armv4
	str	r0, [r11, #REC_CNTVCT_LO]
	str	r2, [r11, #REC_CNTVCT_HI]
	orr	r10, r10, #PRESENT_TIMER

2:	str	r10, [r11, #REC_PRESENT]
	add	sp, r11, #WORK_STACK_TOP

	bl	record_crc
	bl	record_cache_state
	bl	uart_init
	bl	report_records
	bl	report_uefi_handover		@ on request, after a UEFI boot
	mov	r0, #SYS_EXIT			@ QEMU exits with status 0
	ldr	r1, =ADP_STOPPED_APPLICATION_EXIT
	svc	#SEMIHOSTING_SVC
	b	.				@ no debugger: stay here

/* The CRC32 of the kernel's bytes, from its entry address for its length. */
record_crc:
	stmfd	sp!, {r4, lr}
	add	r0, r11, #WORK_CRC_TABLE
	bl	crc32_make_table
	ldr	r1, [r11, #REC_ENTRY]
	ldr	r2, [r1, #HEADER_LENGTH]
	str	r2, [r11, #REC_LENGTH]
	add	r0, r11, #WORK_CRC_TABLE
	bl	crc32
	str	r0, [r11, #REC_CRC]
	ldr	r0, [r11, #REC_PRESENT]
	orr	r0, r0, #PRESENT_CRC
	str	r0, [r11, #REC_PRESENT]
	ldmfd	sp!, {r4, pc}
	.ltorg
