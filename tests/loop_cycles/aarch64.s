// A loop of 8 samples a turn, a counted loop of 3 steps inside it, and a
// remainder loop of one sample; a function with no loop; a loop that calls
// out for each sample.
	.text
	.globl	_ZN4demo9loop_neon14run_block_loopEPKfPfj
	.type	_ZN4demo9loop_neon14run_block_loopEPKfPfj, %function
_ZN4demo9loop_neon14run_block_loopEPKfPfj:
	cmp	w2, #7
	b.ls	2f
	lsr	w3, w2, #3
	add	x3, x0, x3, lsl #5
	ldr	q2, [x1]
1:	ldp	q0, q1, [x0], #32
	mov	w5, #0
3:	fmla	v0.4s, v0.4s, v2.4s
	fmla	v1.4s, v1.4s, v2.4s
	add	w5, w5, #1
	cmp	w5, #3
	b.ne	3b
	stp	q0, q1, [x1], #32
	cmp	x0, x3
	b.ne	1b
2:	and	w2, w2, #7
	cbz	w2, 5f
	add	x4, x0, w2, uxtw #2
4:	ldr	s0, [x0], #4
	fmul	s0, s0, s2
	str	s0, [x1], #4
	cmp	x0, x4
	b.ne	4b
5:	ret
	.size	_ZN4demo9loop_neon14run_block_loopEPKfPfj, .-_ZN4demo9loop_neon14run_block_loopEPKfPfj

	.globl	_ZN4demo9loop_neon11scale_blockEPKfPfj
	.type	_ZN4demo9loop_neon11scale_blockEPKfPfj, %function
_ZN4demo9loop_neon11scale_blockEPKfPfj:
	cbz	w2, 1f
	ldr	q0, [x0]
	fmul	v0.4s, v0.4s, v0.4s
	str	q0, [x1]
1:	ret
	.size	_ZN4demo9loop_neon11scale_blockEPKfPfj, .-_ZN4demo9loop_neon11scale_blockEPKfPfj

	.globl	_ZN4demo9loop_neon10call_blockEPKfPfj
	.type	_ZN4demo9loop_neon10call_blockEPKfPfj, %function
_ZN4demo9loop_neon10call_blockEPKfPfj:
	stp	x29, x30, [sp, #-32]!
	mov	x29, sp
	str	x19, [sp, #16]
	mov	w19, w2
1:	bl	_ZN4demo9loop_neon11scale_blockEPKfPfj
	subs	w19, w19, #1
	b.ne	1b
	ldr	x19, [sp, #16]
	ldp	x29, x30, [sp], #32
	ret
	.size	_ZN4demo9loop_neon10call_blockEPKfPfj, .-_ZN4demo9loop_neon10call_blockEPKfPfj
