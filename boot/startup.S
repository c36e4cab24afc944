/*
 * Start-up path: from the branch at offset 0x20 of the image to the kernel.
 *
 * image_entry settles the processor mode, finds the memory start, chooses
 * kernel_dest and decides when the caches come on; check_placement moves the
 * image above the kernel when the unpacked kernel would overwrite it;
 * fixup_and_unpack adjusts the global offset table, clears the
 * zero-initialised area, has the payload unpacked and hands off.
 *
 * Registers: see startup_state.inc. Everything here runs before the global
 * offset table is adjusted, so it reaches its data through layout_table,
 * relative to the program counter.
 */
	.syntax unified
	.arm
	.arch	armv4
#include "lib/include/asm_macros.inc"
#include "image/layout.h"
#include "startup_state.inc"
#include "processor_modes.inc"

	.equ	SEMIHOSTING_SVC, 0x123456
	.equ	monitor_svc_request, 0x17	/* ask the debug monitor for supervisor mode */
	.equ	DEFAULT_START_MASK, 0xf8000000	/* rounds down to 128 MiB */
	/* The cache decision's bound lies this far above the end of the
	   zero-initialised area: 1 MiB + 16 KiB - 8 bytes. */
	.equ	CACHE_BOUND_MARGIN, 0x103ff8
	/* A self-move copies whole blocks of COPY_BLOCK_BYTES to the
	   MOVE_ALIGN boundary at or below the kernel's end + MOVE_MARGIN. */
	.equ	MOVE_MARGIN, 0x900
	.equ	MOVE_ALIGN, 0x100
	.equ	COPY_BLOCK_BYTES, 32

/* \dst := payload_size_word, read a byte at a time (it has no alignment). */
	.macro	read_payload_size dst, tmp1, tmp2
	adr	\tmp1, layout_payload_size
	ldr	\tmp2, [\tmp1]
	add	\tmp1, \tmp1, \tmp2
	ldrb	\dst, [\tmp1]
	ldrb	\tmp2, [\tmp1, #1]
	orr	\dst, \dst, \tmp2, lsl #8
	ldrb	\tmp2, [\tmp1, #2]
	orr	\dst, \dst, \tmp2, lsl #16
	ldrb	\tmp2, [\tmp1, #3]
	orr	\dst, \dst, \tmp2, lsl #24
	.endm

	.section .boot.entry, "ax"
	.global	image_entry, check_placement, fixup_and_unpack, handoff_step, layout_table

routine	image_entry
entry	.req	r5
	mrs	entry, cpsr			@ the entry status
	bl	hyp_shim_install		@ returns at once outside HYP mode

	tst	entry, #3			@ user mode: ask the debug monitor
	moveq	r0, #monitor_svc_request	@ to continue in supervisor mode
	svceq	#SEMIHOSTING_SVC

	mrs	r0, cpsr			@ supervisor mode, IRQ and FIQ masked
	and	r3, r0, #MODE_MASK
	bic	r0, r0, #MODE_MASK
	orr	r0, r0, #MODE_SVC | PSR_I | PSR_F
	cmp	r3, #MODE_HYP
	bne	1f
	hyp_to_svc r0, r3, 2f			@ from HYP mode: A masked too
1:	msr	cpsr_c, r0
2:	mov	machno, r1			@ r1 and r2 kept through the switch
	mov	dtb, r2
	msr	spsr_cxsf, entry		@ entry_mode_record
	.unreq	entry

	mov	r0, pc				@ default start: this code's
	and	r0, r0, #DEFAULT_START_MASK	@ 128 MiB block
	adr	r1, layout_stack_top
	ldr	sp, [r1]
	add	sp, sp, r1
	mov	r1, dtb
	bl	dt_memory_start
	add	kdest, r0, #KERNEL_LOAD_OFFSET

	/* Cache decision: switch the caches on now unless kernel_dest lies
	   above this code and below the end of the zero-initialised area plus
	   1 MiB + 16 KiB - 8, where enable_caches would build its table over
	   the image; then wait until the area has been cleared. */
	adr	r1, layout_cache_bound
	ldr	r2, [r1]
	add	r2, r2, r1			@ B
	adr	r0, .				@ P
	cmp	r0, kdest
	cmplo	kdest, r2
	orrlo	kdest, kdest, #CACHES_PENDING
	blhs	enable_caches
						@ falls through
endroutine image_entry

routine	check_placement
	adr	r0, layout_stack_top		@ stack top, image end
	ldr	sp, [r0]
	add	sp, sp, r0
	ldr	r9, [r0, #layout_image_end - layout_stack_top]
	add	r9, r9, r0
	read_payload_size r0, r2, r3		@ r0 := the kernel's size

	add	r2, sp, #HEAP_BYTES + SECTION_TABLE_BYTES
	cmp	kdest, r2			@ kernel well above the stack top
	bhs	fixup_and_unpack
	add	r2, kdest, r0
	adr	r3, fixup_and_unpack
	cmp	r2, r3				@ kernel ends below the code to run
	bls	fixup_and_unpack

	/* Move the image above the kernel. r10 := destination, r11 := source,
	   r9 := image end (hyp_shim_retarget changes only r0 and r1). */
	add	r10, r2, #MOVE_MARGIN		@ destination
	bic	r10, r10, #MOVE_ALIGN - 1
	adr	r11, check_placement		@ source
	bic	r11, r11, #COPY_BLOCK_BYTES - 1

	mode_is_hyp r0, spsr			@ entered in HYP mode: the shim's
	bne	1f				@ vector base follows the copy
	ldr	r0, .Lhyp_shim_vectors_offset
.Lhyp_shim_vectors_pc:
	add	r0, pc, r0
	add	r0, r0, r10
	sub	r0, r0, r11
	bl	hyp_shim_retarget

1:	sub	r2, r9, r11			@ length, in whole blocks
	add	r2, r2, #COPY_BLOCK_BYTES - 1
	bic	r2, r2, #COPY_BLOCK_BYTES - 1
	add	r0, r11, r2			@ copy from the top down,
	add	r1, r10, r2			@ eight words a step
2:	ldmdb	r0!, {r2, r3, r5, r6, r9, r10, r12, lr}
	stmdb	r1!, {r2, r3, r5, r6, r9, r10, r12, lr}
	cmp	r0, r11
	bhi	2b

moved_by .req	r6				@ clean_caches preserves r6
	sub	moved_by, r1, r11		@ displacement (r1 = destination)
	mov	r0, r1				@ clean the copy up to its stack top
	add	r1, sp, moved_by
	bl	clean_caches
	adr	r0, check_placement		@ go on in the copy
	add	pc, r0, moved_by
	.unreq	moved_by
endroutine check_placement

routine	fixup_and_unpack
	adr	r0, layout_table		@ displacement := run - link address
	ldr	r1, [r0]
	subs	r1, r0, r1
	ldmib	r0, {r2, r3, r10, r11}		@ bss start, bss end, GOT start, GOT end
	add	r2, r2, r1
	add	r3, r3, r1
	beq	2f				@ adjust the GOT when moved
	add	r10, r10, r1
	add	r11, r11, r1
1:	cmp	r10, r11
	ldrlo	r9, [r10]
	addlo	r9, r9, r1
	strlo	r9, [r10], #4
	blo	1b

2:	mov	r9, #0				@ clear the zero-initialised area:
	mov	r10, #0				@ 16 bytes a step, then words
	mov	r11, #0
	mov	r12, #0
3:	sub	r0, r3, r2
	cmp	r0, #16
	stmiahs	r2!, {r9, r10, r11, r12}
	bhs	3b
4:	cmp	r2, r3
	strlo	r9, [r2], #4
	blo	4b

	tst	kdest, #CACHES_PENDING		@ caches deferred: on now
	bicne	kdest, kdest, #CACHES_PENDING
	blne	enable_caches

	mov	r0, kdest			@ unpack; heap above the stack top
	mov	r1, sp
	add	r2, sp, #HEAP_BYTES
	mov	r3, machno
	bl	run_decompression

	read_payload_size r0, r2, r3
	add	r1, kdest, r0			@ clean the kernel, caches off
	mov	r0, kdest
	bl	clean_caches
	bl	disable_caches
endroutine fixup_and_unpack

/* From here on the MMU may be off: efi_handoff_entry cleans this code too. */
routine	handoff_step
	mode_is_hyp r0, spsr			@ hand-off, in HYP mode when
	bne	kernel_handoff			@ entered in HYP mode
	ldr	r0, .Lhandoff_hyp_vectors_offset
.Lhandoff_hyp_vectors_pc:
	add	r0, pc, r0
	bl	hyp_shim_retarget
	.arch	armv7-a
	.arch_extension virt
	hvc	#0
	.arch	armv4
	b	.
endroutine handoff_step

.Lhyp_shim_vectors_offset:
	.word	hyp_shim_vectors - (.Lhyp_shim_vectors_pc + 8)
.Lhandoff_hyp_vectors_offset:
	.word	handoff_hyp_vectors - (.Lhandoff_hyp_vectors_pc + 8)

/* layout_table: the image's layout as the start-up code finds it at run time.
   Words 0-4 are link addresses, words 5-8 distances (see each). */
	.balign	4
object	layout_table
	.word	layout_table			@ word 0: its own link address
	.word	bss_start			@ word 1: zero-initialised area
	.word	bss_end				@ word 2
	.word	got_start			@ word 3: global offset table
	.word	got_end				@ word 4
object	layout_stack_top
	.word	stack_top - layout_stack_top	@ word 5: from word 5
endobject layout_stack_top
object	layout_image_end
	.word	image_end - layout_stack_top	@ word 6: from word 5
endobject layout_image_end
object	layout_cache_bound
	.word	bss_end + CACHE_BOUND_MARGIN - layout_cache_bound	@ word 7: from word 7
endobject layout_cache_bound
object	layout_payload_size
	.word	payload_size_word - layout_payload_size	@ word 8: from word 8
endobject layout_payload_size
endobject layout_table
