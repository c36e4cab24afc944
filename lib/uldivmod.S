/*
 * __aeabi_uldivmod: r1:r0 / r3:r2 -> quotient in r1:r0, remainder in r3:r2.
 * The remainder comes back through memory from uldivmod_with_remainder
 * (divide.cpp) and is loaded into r2:r3 here.
 */
	.syntax unified
	.arm
	.arch	armv4
#include "lib/include/asm_macros.inc"
	.section .text.divide, "ax"
	.global	__aeabi_uldivmod
routine	__aeabi_uldivmod
	stmfd	sp!, {r4, lr}
	sub	sp, sp, #16		@ [sp]: 5th argument, [sp + 8]: remainder
	add	r12, sp, #8
	str	r12, [sp]
	bl	uldivmod_with_remainder
	ldr	r2, [sp, #8]
	ldr	r3, [sp, #12]
	add	sp, sp, #16
	ldmfd	sp!, {r4, pc}
endroutine __aeabi_uldivmod
