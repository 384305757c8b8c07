/* The raw kernel image: code at its load and entry address, then the
 * built-in initial RAM file system and its compressed size. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(kernel_entry)
SECTIONS
{
	. = 0x80001000;
	.text : { *(.text) }
	. = ALIGN(4);
	.init.ramfs : {
		__initramfs_start = .;
		KEEP(*(.init.ramfs))
		__initramfs_end = .;
	}
	. = ALIGN(4);
	.init.ramfs.info : { LONG(__initramfs_end - __initramfs_start) }
	/DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.pdr) *(.gnu.attributes) *(.comment) *(.note*) }
}
