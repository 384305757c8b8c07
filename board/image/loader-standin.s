# Stand-in for the kernel loader's code: the real loader is the platform's
# (it relocates itself to its link address, unpacks the kernel to
# 0x80001000 and jumps to it). This one only halts; the image recipe puts the
# compressed kernel directly behind it.

	.text
	.set	noreorder
	.globl	startup
	.ent	startup
startup:
1:	wait
	b	1b
	nop
	.end	startup
