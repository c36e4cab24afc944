/*
 * Character output on the UART the header names: PL011, the SA-1100's
 * UART, or a 16550 with registers 4 bytes apart (PXA). UART_NONE discards.
 *
 * Registers: r11 = workspace (REC_ENTRY gives the header); uart_putc takes
 * the character in r0; r0-r3 are scratch.
 */
	.syntax unified
	.arm
	.arch	armv4
#include "layout.inc"

	.equ	PL011_DR, 0x00
	.equ	PL011_FR, 0x18
	.equ	PL011_FR_TXFF, 1 << 5
	.equ	SA1100_UTCR3, 0x0c
	.equ	SA1100_UTCR3_TXE, 1 << 1
	.equ	SA1100_UTDR, 0x14
	.equ	SA1100_UTSR1, 0x20
	.equ	SA1100_UTSR1_TNF, 1 << 2
	.equ	NS16550_THR, 0x00
	.equ	NS16550_IER, 0x04
	.equ	NS16550_IER_UUE, 1 << 6		/* PXA: unit enable */
	.equ	NS16550_LSR, 0x14
	.equ	NS16550_LSR_THRE, 1 << 5

	.text
	.global	uart_init, uart_putc

/* r1 := UART kind, r2 := UART base */
	.macro	load_uart
	ldr	r2, [r11, #REC_ENTRY]
	ldr	r1, [r2, #HEADER_UART_KIND]
	ldr	r2, [r2, #HEADER_UART_BASE]
	.endm

/* Switches on the transmitter where the boot loader may have left it off. */
uart_init:
	load_uart
	cmp	r1, #UART_SA1100
	ldreq	r0, [r2, #SA1100_UTCR3]
	orreq	r0, r0, #SA1100_UTCR3_TXE
	streq	r0, [r2, #SA1100_UTCR3]
	cmp	r1, #UART_16550_STRIDE4
	ldreq	r0, [r2, #NS16550_IER]
	orreq	r0, r0, #NS16550_IER_UUE
	streq	r0, [r2, #NS16550_IER]
	mov	pc, lr

uart_putc:
	load_uart
	cmp	r1, #UART_PL011
	beq	1f
	cmp	r1, #UART_SA1100
	beq	2f
	cmp	r1, #UART_16550_STRIDE4
	beq	3f
	mov	pc, lr

1:	ldr	r3, [r2, #PL011_FR]
	tst	r3, #PL011_FR_TXFF
	bne	1b
	str	r0, [r2, #PL011_DR]
	mov	pc, lr

2:	ldr	r3, [r2, #SA1100_UTSR1]
	tst	r3, #SA1100_UTSR1_TNF
	beq	2b
	str	r0, [r2, #SA1100_UTDR]
	mov	pc, lr

3:	ldr	r3, [r2, #NS16550_LSR]
	tst	r3, #NS16550_LSR_THRE
	beq	3b
	str	r0, [r2, #NS16550_THR]
	mov	pc, lr
