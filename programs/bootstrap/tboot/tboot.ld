/* TBOOT's payload: decoded by the first stage to 8000h of the .COM's segment and entered there.
   The receive buffer and the variables follow it in memory, outside the file. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)
SECTIONS
{
    . = 0x8000;
    .text : { KEEP(*(.text.entry)) *(.text .text.*) *(.rodata .rodata.*) *(.data .data.*) }
    .bss (NOLOAD) : { __bss_start = .; *(.bss .bss.*) __bss_end = .; }
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
ASSERT(. <= 0xE000, "TBOOT's payload and buffer reach the stack")
