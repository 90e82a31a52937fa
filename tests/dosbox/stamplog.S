// STAMPLOG.COM: a resident hook on int 21h that appends the date and time of every "set file
// date and time" call (AX = 5701h; DX date, CX time) to C:\STAMPS.LOG, 4 bytes each (date, then
// time, low byte first), before DOS carries the call out. The tests use it where the DOS
// underneath accepts the call but does not apply it, to see what the program asked for.
        .code16
        .section .msdos_entry,"ax",@progbits
        .globl  _start
_start:
        jmp     install

old21:  .long   0                       // the previous int 21h handler, offset then segment
record: .word   0, 0                    // date, time of the call being logged
logname: .asciz "C:\\STAMPS.LOG"

// Calls the previous handler as an interrupt would.
        .macro  DOS
        pushfw
        lcallw  *%cs:old21
        .endm

hook:
        cmpw    $0x5701, %ax
        jne     .Lchain
        pushaw
        pushw   %ds
        pushw   %es
        movw    %dx, %cs:record
        movw    %cx, %cs:record+2
        pushw   %cs
        popw    %ds
        movw    $0x3D01, %ax            // open for writing
        movw    $logname, %dx
        DOS
        jnc     .Lopen
        movw    $0x3C00, %ax            // not there yet: create it
        xorw    %cx, %cx
        movw    $logname, %dx
        DOS
        jc      .Ldone
.Lopen:
        movw    %ax, %bx
        movw    $0x4202, %ax            // to the end
        xorw    %cx, %cx
        xorw    %dx, %dx
        DOS
        movw    $0x4000, %ax
        movw    $4, %cx
        movw    $record, %dx
        DOS
        movw    $0x3E00, %ax
        DOS
.Ldone:
        popw    %es
        popw    %ds
        popaw
        movw    $0x5701, %ax
.Lchain:
        ljmpw   *%cs:old21

install:
        movw    $0x3521, %ax            // the current handler into old21
        int     $0x21
        movw    %bx, old21
        movw    %es, old21+2
        movw    $0x2521, %ax
        movw    $hook, %dx
        int     $0x21
        movw    $install, %dx           // stay resident: PSP and code up to install,
        addw    $15, %dx                // in paragraphs
        shrw    $4, %dx
        movw    $0x3100, %ax
        int     $0x21
