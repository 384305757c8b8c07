/* The firmware file that RouterBoot loads: the loader blob linked as
 * binary data at 0x80001000, one loadable segment, entered at its start. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(startup)
PHDRS
{
	text PT_LOAD FLAGS(5);
}
SECTIONS
{
	. = 0x80001000;
	.text : {
		startup = .;
		*(.data)
	} :text
	/DISCARD/ : { *(*) }
}
