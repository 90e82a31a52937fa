// The loop of TBOOT.COM: decodes the payload that follows it, two letters 'A'..'P' a byte (high
// half first), to PAYLOAD_AT and enters it there. It is stored in the file as printable bytes
// and repaired by the patcher before it runs; BX = the loop's address - 20h.
        .code16
        .text
        .globl  loop_start
loop_start:
        leaw    0x20 + (loop_end - loop_start)(%bx), %si
        movw    $0x8000, %di
        pushw   %di                     // the final ret enters the payload
        movb    $4, %cl
1:      lodsw
        subw    $0x4141, %ax            // 'A' 'A'
        cmpb    $15, %al
        ja      2f                      // the end mark, or any byte that is not a letter
        shlb    %cl, %al
        orb     %ah, %al
        stosb
        jmp     1b
2:      retw
loop_end:
