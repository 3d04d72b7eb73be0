# Two versions of one loop: with FMA, 8 samples a turn indexed in floats,
# a counted loop of 2 steps inside it; with SSE2, 4 samples a turn at a
# byte offset, its gain loaded from a constant.
	.text
	.globl	_ZN4demo8loop_fma14run_block_loopEPKfPfm
	.type	_ZN4demo8loop_fma14run_block_loopEPKfPfm, @function
_ZN4demo8loop_fma14run_block_loopEPKfPfm:
	xor	%eax, %eax
	cmp	$7, %rdx
	jbe	2f
	vbroadcastss	(%rsi), %ymm2
1:	vmovups	(%rdi,%rax,4), %ymm0
	mov	$2, %ecx
3:	vfmadd213ps	%ymm0, %ymm2, %ymm0
	dec	%ecx
	jne	3b
	vmovups	%ymm0, (%rsi,%rax,4)
	add	$8, %rax
	cmp	%rdx, %rax
	jb	1b
2:	vzeroupper
	ret
	.size	_ZN4demo8loop_fma14run_block_loopEPKfPfm, .-_ZN4demo8loop_fma14run_block_loopEPKfPfm

	.globl	_ZN4demo9loop_sse214run_block_loopEPKfPfm
	.type	_ZN4demo9loop_sse214run_block_loopEPKfPfm, @function
_ZN4demo9loop_sse214run_block_loopEPKfPfm:
	shl	$2, %rdx
	je	2f
	xor	%eax, %eax
	movaps	gain(%rip), %xmm2
1:	movups	(%rdi,%rax,1), %xmm0
	mulps	%xmm2, %xmm0
	addps	%xmm0, %xmm0
	maxps	%xmm2, %xmm0
	movups	%xmm0, (%rsi,%rax,1)
	add	$0x10, %rax
	cmp	%rax, %rdx
	jne	1b
2:	ret
	.size	_ZN4demo9loop_sse214run_block_loopEPKfPfm, .-_ZN4demo9loop_sse214run_block_loopEPKfPfm

	.section	.rodata
	.align	16
gain:
	.long	0x3f000000, 0x3f000000, 0x3f000000, 0x3f000000
