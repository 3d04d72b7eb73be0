@ Thumb-2, as Debian's armhf builds it. With VFP: 4 samples a turn, moved
@ on by the loads and stores themselves, a counted loop of 2 steps inside
@ it, its gain from a literal pool; with NEON: 4 samples a turn from aligned
@ loads; a function with no loop.
	.syntax	unified
	.arch	armv7-a
	.fpu	neon-vfpv4
	.thumb
	.text
	.globl	_ZN4demo8loop_vfp14run_block_loopEPKfPfj
	.type	_ZN4demo8loop_vfp14run_block_loopEPKfPfj, %function
	.thumb_func
_ZN4demo8loop_vfp14run_block_loopEPKfPfj:
	push	{r4, r5, lr}
	cmp	r2, #3
	bls	2f
	add	r3, r0, r2, lsl #2
	vldr	s8, 3f
1:	vldmia	r0!, {s0-s3}
	movs	r4, #0
4:	vmul.f32	s0, s0, s8
	vmul.f32	s1, s1, s8
	adds	r4, #1
	cmp	r4, #2
	bne	4b
	vstmia	r1!, {s0-s3}
	cmp	r0, r3
	it	ne
	bne	1b
2:	pop	{r4, r5, pc}
	.align	2
3:	.word	0x3f000000
	.size	_ZN4demo8loop_vfp14run_block_loopEPKfPfj, .-_ZN4demo8loop_vfp14run_block_loopEPKfPfj

	.globl	_ZN4demo9loop_neon14run_block_loopEPKfPfj
	.type	_ZN4demo9loop_neon14run_block_loopEPKfPfj, %function
	.thumb_func
_ZN4demo9loop_neon14run_block_loopEPKfPfj:
	bics	r2, r2, #3
	beq	2f
	add	r3, r0, r2, lsl #2
	vmov.f32	q9, #0.5
1:	vld1.32	{d16-d17}, [r0:128]!
	vmul.f32	q8, q8, q9
	vmax.f32	q8, q8, q9
	vst1.32	{d16-d17}, [r1:128]!
	cmp	r0, r3
	bne	1b
2:	bx	lr
	.size	_ZN4demo9loop_neon14run_block_loopEPKfPfj, .-_ZN4demo9loop_neon14run_block_loopEPKfPfj

	.globl	_ZN4demo8loop_vfp11scale_blockEPKfPfj
	.type	_ZN4demo8loop_vfp11scale_blockEPKfPfj, %function
	.thumb_func
_ZN4demo8loop_vfp11scale_blockEPKfPfj:
	cbz	r2, 1f
	vldr	s0, [r0]
	vmul.f32	s0, s0, s0
	vstr	s0, [r1]
1:	bx	lr
	.size	_ZN4demo8loop_vfp11scale_blockEPKfPfj, .-_ZN4demo8loop_vfp11scale_blockEPKfPfj
