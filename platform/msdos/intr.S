// Interrupt calls with a register block, and the program's break and critical-error handlers.
// 16-bit real mode; the C++ code runs with CS = DS = ES = SS and 32-bit near calls.
        .code16

// struct regs offsets (dosint.h)
        .set R_EAX, 0
        .set R_EBX, 4
        .set R_ECX, 8
        .set R_EDX, 12
        .set R_ESI, 16
        .set R_EDI, 20
        .set R_DS, 24
        .set R_ES, 26
        .set R_FLAGS, 28

// void name(regs *r): loads the registers, issues int \num and stores them back.
        .macro INTCALL name, num
        .section .text.\name,"ax",@progbits
        .globl \name
\name:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %ds
        pushw   %es
        movl    24(%esp), %ebp          // the block (SS-relative: SS is our segment)
        movl    %ebp, %cs:regs_ptr
        movw    R_ES(%ebp), %es
        movl    R_EAX(%ebp), %eax
        movl    R_EBX(%ebp), %ebx
        movl    R_ECX(%ebp), %ecx
        movl    R_EDX(%ebp), %edx
        movl    R_ESI(%ebp), %esi
        movl    R_EDI(%ebp), %edi
        movw    R_DS(%ebp), %ds
        int     $\num
        pushfw
        movl    %cs:regs_ptr, %ebp
        movl    %eax, R_EAX(%ebp)
        movl    %ebx, R_EBX(%ebp)
        movl    %ecx, R_ECX(%ebp)
        movl    %edx, R_EDX(%ebp)
        movl    %esi, R_ESI(%ebp)
        movl    %edi, R_EDI(%ebp)
        movw    %ds, R_DS(%ebp)
        movw    %es, R_ES(%ebp)
        popw    R_FLAGS(%ebp)
        popw    %es
        popw    %ds
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        cld
        retl
        .endm

        INTCALL msdos_int21, 0x21
        INTCALL msdos_int10, 0x10

// Ctrl-C and Ctrl-Break: return at once; DOS goes on with the interrupted call.
        .section .text.msdos_int23_entry,"ax",@progbits
        .globl  msdos_int23_entry
msdos_int23_entry:
        iret

// Critical error: DOS calls with AH/AL the device error word and DI's low byte the error code,
// on its own stack. Switch to a stack of ours, let msdos_critical_error (C++) record it, and
// answer "fail" (AL = 3): the DOS call then fails at once, with no Abort, Retry, Ignore.
        .section .text.msdos_int24_entry,"ax",@progbits
        .globl  msdos_int24_entry
msdos_int24_entry:
        pushal
        pushw   %ds
        pushw   %es
        movw    %ss, %cs:saved_ss
        movl    %esp, %cs:saved_esp
        movw    %ax, %cs:crit_ax
        movw    %di, %cs:crit_di
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss                // interrupts stay off until the next instruction is done
        movl    $msdos_crit_stack_top, %esp
        cld
        movzbl  crit_di, %eax           // error code: low byte of DI
        pushl   %eax
        movzwl  crit_ax, %eax           // device error word
        pushl   %eax
        calll   msdos_critical_error
        addl    $8, %esp
        movw    %cs:saved_ss, %ss
        movl    %cs:saved_esp, %esp
        popw    %es
        popw    %ds
        popal
        movb    $3, %al                 // fail the call
        iret

        .section .data.msdos_intr,"aw",@progbits
regs_ptr:   .long 0
saved_esp:  .long 0
saved_ss:   .word 0
crit_ax:    .word 0
crit_di:    .word 0

// The handler's own calls take 12 bytes of it (TALLIVER_DOS_STACK_REPORT); the rest is for
// the interrupt handlers that may run meanwhile.
        .section .bss.msdos_crit_stack,"aw",@nobits
        .balign 4
        .globl  msdos_crit_stack, msdos_crit_stack_top
msdos_crit_stack:
        .skip   512
msdos_crit_stack_top:
