/* The loader blob: the loader's code at its link address, directly
 * followed by the LZMA stream of the kernel. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(startup)
SECTIONS
{
	. = 0x82000000;
	.text : {
		*(.text)
		_lzma_data_start = .;
		KEEP(*(.lzma))
		_lzma_data_end = .;
	}
	/DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.pdr) *(.gnu.attributes) *(.comment) *(.note*) }
}
