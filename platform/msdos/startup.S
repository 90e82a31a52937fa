// Entry of the .COM at 0100h: DOS starts it with CS = DS = ES = SS = the PSP's segment.
// Checks for a 386 and a whole 64 KiB segment, sets up the stack, clears .bss and calls
// msdos_start (C++), which never returns.
        .code16
        .section .msdos_entry,"ax",@progbits
        .globl  _start
_start:
        cld
        // A 386 or later? Flags bits 12-15 are stuck at 1 on an 8086 and at 0 on a 286 in
        // real mode; only the 386 lets both be written.
        pushfw
        popw    %ax
        movw    %ax, %cx
        andw    $0x0FFF, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        andw    $0xF000, %ax
        cmpw    $0xF000, %ax
        je      .Lno386
        movw    %cx, %ax
        orw     $0xF000, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        pushw   %cx
        popfw
        andw    $0xF000, %ax
        jz      .Lno386

        // The code, data, heap and stack use the whole segment: PSP:0002 is the first
        // segment beyond the memory DOS gave us.
        movw    0x0002, %ax
        movw    %cs, %bx
        subw    %bx, %ax
        cmpw    $0x1000, %ax
        jb      .Lnomem

        cli
        movl    $__stack_top, %esp
        sti
        xorl    %eax, %eax
        movl    %eax, %ebp

        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        rep stosb
#ifdef MSDOS_STACK_REPORT
        // The stack report's build: the heap and the stack get a pattern whose remains show at
        // exit how far each was used (crt.cpp). No interrupt may push while it is written.
        cli
        movw    $__bss_end, %di
        movw    $__stack_top, %cx
        subw    %di, %cx
        movb    $0xA5, %al
        rep stosb
        sti
#endif
        movw    %cs, msdos_segment

        calll   msdos_start
.Lhang:
        jmp     .Lhang

.Lno386:
        movw    $.Lmsg386, %dx
        jmp     .Lfail
.Lnomem:
        movw    $.Lmsgmem, %dx
.Lfail:
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4C01, %ax
        int     $0x21

.Lmsg386:
        .ascii  "TALLIVER needs a 386 or later.\r\n$"
.Lmsgmem:
        .ascii  "Not enough memory for TALLIVER.\r\n$"
