/* The DOS program as a .COM: one 64 KiB segment, loaded at offset 0100h after the PSP.
   Code, read-only data and data are the file; .bss, the heap and the stack follow in memory. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

/* The stack: the DOSBox tests use at most 1754 bytes of it (TALLIVER_DOS_STACK_REPORT, with
   trees received and serving); the other 1.3 KiB of its 3 KiB are for DOS, the BIOS, resident
   programs and interrupt handlers, which run on it too (the critical-error handler has a stack
   of its own). The heap holds the directory listing's name table (1321 bytes) and getenv's copy
   of one value (PATH: rarely over a few hundred bytes); the environment block stays where DOS
   put it. */
STACK_SIZE = 0xC00;
MIN_HEAP = 0xA00;

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.msdos_entry))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .init_array : {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    }
    .data : { *(.data .data.*) }
    __image_end = .;
    .bss (NOLOAD) : {
        . = ALIGN(4);
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }
    __heap_start = ALIGN(__bss_end, 16);
    __stack_top = 0xFFFC;
    __heap_end = 0x10000 - STACK_SIZE;

    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors*) }
}

ASSERT(__heap_start + MIN_HEAP <= __heap_end, "TALLIVER does not fit a .COM segment")
