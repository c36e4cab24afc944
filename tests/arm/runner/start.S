/*
 * Start-up of the ARM test programs: stack, cleared zero-initialised area,
 * then runner_main (runner.cpp), which never returns. Linked at its load
 * address (program.ld), so the link-time addresses below are the real ones.
 *
 * Registers: r0-r2 walk the zero-initialised area.
 */
	.syntax unified
	.arm
	.arch	armv4

	.section .text.start, "ax"
	.global	_start
_start:
	ldr	sp, =program_stack_top
	ldr	r0, =bss_start
	ldr	r1, =bss_end
	mov	r2, #0
1:	cmp	r0, r1
	strlo	r2, [r0], #4
	blo	1b
	bl	runner_main
	b	.
	.ltorg
