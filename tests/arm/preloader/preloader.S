/*
 * Entry-mode pre-loader: a boot loader's last step, played in any processor
 * mode. QEMU's -kernel loader starts it as it would start a kernel (in
 * supervisor mode, r1 = the board number, r2 = the device tree or ATAGs);
 * it enters the image that -device loader placed, in the mode and with the
 * A, IRQ and FIQ masks its parameter block names, with r1 and r2 as the loader
 * gave them and every other register junk: those of the loader's mode and
 * the banked ones of the entry mode (r8-r12 in FIQ mode, sp and lr, the
 * SPSR), so that an image that relies on any of them fails.
 *
 * Parameter block, after the branch at offset 0; tests/boot/preloader.py
 * writes it, keep the two in step:
 *   0x04  magic "QPL1"
 *   0x08  the image's address, where the pre-loader continues
 *   0x0c  the status the image is entered with: CPSR bits 8-0 (A, I, F, T
 *         and the mode)
 *
 * Junk: the pre-loader's own address plus the register's number, so that a
 * report that shows junk names the register it came from, and what it
 * points at is memory but no device tree. Runs on ARMv4 and later, from
 * wherever it was loaded (all addresses are relative to the program
 * counter).
 *
 * Registers: r0 holds the junk base throughout; r3 the entry status until
 * the switch. r1 and r2 are never written.
 */
	.syntax unified
	.arm
	.arch	armv4

	.equ	MAGIC, 0x314c5051		/* "QPL1" */
	.equ	MODE_MASK, 0x1f
	.equ	MODE_SYS, 0x1f			/* the one entry mode without an SPSR */

/* r3-r12, with sp and lr when with_sp_lr is 1, := junk. */
	.macro	junk_registers with_sp_lr
	.irp	n, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12
	add	r\n, r0, #\n
	.endr
	.if	\with_sp_lr
	add	sp, r0, #13
	add	lr, r0, #14
	.endif
	.endm

	.section .text.start, "ax"
	.global	_start
_start:
	b	enter_image
	.word	MAGIC
image_address:
	.word	0
entry_status:
	.word	0

enter_image:
	adr	r0, _start			@ the junk base
	junk_registers 0			@ the loader's r8-r12, which FIQ banks
	ldr	r3, entry_status
	msr	cpsr_cx, r3			@ the entry mode and masks
	and	r3, r3, #MODE_MASK
	cmp	r3, #MODE_SYS
	addne	r3, r0, #16
	msrne	spsr_cxsf, r3
	junk_registers 1			@ the entry mode's own
	ldr	pc, image_address
