# Stand-in for the kernel's code: the real kernel is the platform's and is
# not built here. It only halts; the image recipe links the initial RAM file
# system behind it as the kernel's build does.

	.text
	.set	noreorder
	.globl	kernel_entry
	.ent	kernel_entry
kernel_entry:
1:	wait
	b	1b
	nop
	.end	kernel_entry
