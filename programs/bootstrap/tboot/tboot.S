// TBOOT's payload, the part of the first stage that does the work. The loop decodes it to 8000h
// and enters it with CS = DS = ES = SS = the .COM's segment.
//
// It says hello on the COM port the command line names (TBOOT 2: COM2; COM1 otherwise) at the
// speed the port already has (the one the COPY just worked at), receives one file from
// talliver_pc bootstrap in blocks that each carry a CRC, writes it to TBOOT.TMP, and only when
// every block was good replaces the named file with it. Each block is answered, so the Linux
// side never sends while DOS writes to the disk. Anything that goes wrong is said on the screen
// and as one letter to the Linux side, and the partial file is deleted.
//
//   DOS -> Linux   "TBOOT1" CR, once a second until the header comes
//   Linux -> DOS   header: 'T' 'L', name (13 bytes, NUL-padded), length (4 bytes), CRC (2 bytes)
//                  then blocks of 512 bytes (the last one shorter), each followed by its CRC
//   DOS -> Linux   'K' after the header and after each block but the last; 'G' once the file is
//                  complete; or one of the error letters below, and then it ends
//
// The CRC is CRC-16/CCITT (polynomial 1021h, start FFFFh), low byte first.
        .code16

        .set    BLOCK, 512
        .set    HELLO_TICKS, 18         // a hello about once a second
        .set    MINUTE_TICKS, 1092      // 60 s of the BIOS clock's 18.2 ticks
        .set    BYTE_TICKS, 91          // 5 s without a byte inside a transfer
        .set    HEADER, 19              // 'T' 'L' name[13] length[4]; then the CRC

        // The answers; the Linux side has the same list.
        .set    ANS_NEXT, 'K'           // header or block taken: send the next block
        .set    ANS_GOOD, 'G'           // the file is complete and checked
        .set    ANS_CHECKSUM, 'C'       // a block arrived damaged
        .set    ANS_HEADER, 'H'         // the header arrived damaged
        .set    ANS_FULL, 'D'           // the disk is full
        .set    ANS_WRITE, 'E'          // a write or close failed otherwise
        .set    ANS_CREATE, 'F'         // TBOOT.TMP cannot be created
        .set    ANS_RENAME, 'R'         // the file is in TBOOT.TMP: the name could not be taken
        .set    ANS_QUIET, 'W'          // the Linux side stopped sending
        .set    ANS_STOPPED, 'Q'        // Esc on the DOS PC

        .section .text.entry,"ax",@progbits
        .globl  _start
_start:
        cld
        movw    $__bss_start, %di       // the variables lie beyond the file: clear them
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        movw    %sp, saved_sp
        call    pick_port
        movw    $msg_wait, %dx
        call    puts
        call    wait_header
        call    take_header
        call    receive_file
        call    finish_file
        call    drain
        movw    $0x4C00, %ax
        int     $0x21

// The port: the first digit 1-4 on the command line (PSP:80h), else COM1. Its address comes from
// the BIOS data area; the UART is set to 8 bits, no parity, one stop bit, no interrupts, DTR and
// RTS on, and its speed is left as it is.
pick_port:
        movb    $'1', %al
        movw    $0x81, %si
        movb    0x80, %cl
        xorb    %ch, %ch
1:      jcxz    2f
        movb    (%si), %ah
        incw    %si
        decw    %cx
        cmpb    $'1', %ah
        jb      1b
        cmpb    $'4', %ah
        ja      1b
        movb    %ah, %al
2:      movb    %al, msg_wait_digit
        movb    %al, msg_noport_digit
        subb    $'1', %al
        cbtw
        shlw    %ax
        movw    %ax, %bx
        pushw   %ds
        movw    $0x40, %ax
        movw    %ax, %ds
        movw    (%bx), %dx
        popw    %ds
        testw   %dx, %dx
        jnz     3f
        movw    $msg_noport, %dx
        call    puts
        movw    $0x4C01, %ax
        int     $0x21
3:      movw    %dx, port
        addw    $3, %dx
        movb    $0x03, %al              // LCR: 8N1, divisor latch closed
        outb    %al, %dx
        subw    $2, %dx
        xorb    %al, %al                // IER: no interrupts
        outb    %al, %dx
        addw    $3, %dx
        inb     %dx, %al                // MCR: DTR and RTS on
        orb     $0x03, %al
        andb    $0x0F, %al
        outb    %al, %dx
        movw    port, %dx
        inb     %dx, %al                // drop a byte left over from the COPY
        addw    $5, %dx
        inb     %dx, %al
        ret

// Hello once a second until 'T' 'L' arrives; a minute of nothing ends the program.
wait_header:
        call    ticks
        movw    %ax, started
        movw    %ax, hello_at
        subw    $HELLO_TICKS, hello_at  // the first hello at once
        xorb    %bl, %bl                // the byte before
1:      call    ticks
        movw    %ax, %cx
        subw    started, %ax
        cmpw    $MINUTE_TICKS, %ax
        jae     .Lminute
        movw    %cx, %ax
        subw    hello_at, %ax
        cmpw    $HELLO_TICKS, %ax
        jb      2f
        movw    %cx, hello_at
        movw    $hello, %si
        movw    $hello_end - hello, %cx
        call    send_bytes
2:      movw    $1, %di
        call    recv
        jc      1b
        cmpb    $'L', %al
        jne     3f
        cmpb    $'T', %bl
        je      4f
3:      movb    %al, %bl
        jmp     1b
4:      ret
.Lminute:
        movw    $msg_minute, %dx
        movb    $0, %al                 // nobody to tell
        jmp     fail

// The rest of the header and its CRC; then TBOOT.TMP is made and the first block asked for.
take_header:
        movw    $0x4C54, buf            // 'T' 'L'
        movw    $buf + 2, %di
        movw    $HEADER - 2 + 2, %cx       // the rest and the CRC
        call    recv_block
        movw    $buf, %si
        movw    $HEADER, %cx
        call    crc16
        cmpw    buf + HEADER, %dx
        je      1f
        movw    $msg_header, %dx
        movb    $ANS_HEADER, %al
        jmp     fail
1:      movb    $0, buf + 2 + 12        // the name ends within its 13 bytes
        movw    buf + 15, %ax
        movw    %ax, left
        movw    %ax, total
        movw    buf + 17, %ax
        movw    %ax, left + 2
        movw    %ax, total + 2
        movw    $buf + 2, %si
        movw    $name, %di
        movw    $13, %cx
        rep movsb
        movw    $msg_receiving, %dx
        call    puts
        call    put_name
        movw    $msg_comma, %dx
        call    puts
        movw    total, %ax
        movw    total + 2, %dx
        call    putnum
        movw    $msg_bytes, %dx
        call    puts
        movb    $0x3C, %ah              // create TBOOT.TMP
        xorw    %cx, %cx
        movw    $tmpname, %dx
        int     $0x21
        jnc     2f
        movw    $msg_create, %dx
        movb    $ANS_CREATE, %al
        jmp     fail
2:      movw    %ax, handle
        movb    $1, opened
        movb    $ANS_NEXT, %al
        jmp     send

// Every block: read it and its CRC, check, write, answer. A dot on the screen for each.
receive_file:
1:      movw    left, %ax
        orw     left + 2, %ax
        jz      4f
        movw    $BLOCK, %cx
        cmpw    $0, left + 2
        jne     2f
        cmpw    %cx, left
        jae     2f
        movw    left, %cx
2:      movw    %cx, count
        addw    $2, %cx
        movw    $buf, %di
        call    recv_block
        movw    $buf, %si
        movw    count, %cx
        call    crc16
        movw    count, %bx
        cmpw    buf(%bx), %dx
        jne     .Lchecksum
        movb    $0x40, %ah
        movw    handle, %bx
        movw    count, %cx
        movw    $buf, %dx
        int     $0x21
        movw    $msg_write, %dx
        jc      .Lwrite
        movw    $msg_full, %dx
        movw    count, %cx
        cmpw    %cx, %ax
        jb      .Lfull
        subw    %cx, left
        sbbw    $0, left + 2
        incw    blocks
        movb    $2, %ah
        movb    $'.', %dl
        int     $0x21
        movw    left, %ax
        orw     left + 2, %ax
        jz      4f
        movb    $ANS_NEXT, %al
        call    send
        jmp     1b
4:      ret
.Lwrite:
        movb    $ANS_WRITE, %al
        jmp     fail
.Lfull:
        movb    $ANS_FULL, %al
        jmp     fail
.Lchecksum:
        movw    $msg_checksum, %dx
        call    puts
        movw    blocks, %ax
        incw    %ax
        xorw    %dx, %dx
        call    putnum
        movw    $msg_checksum2, %dx
        movb    $ANS_CHECKSUM, %al
        jmp     fail

// Close TBOOT.TMP and give it the name from the header, in place of a file of that name.
finish_file:
        movb    $0x3E, %ah
        movw    handle, %bx
        int     $0x21
        movb    $0, opened
        movb    $1, tmp_exists
        movw    $msg_write, %dx
        movb    $ANS_WRITE, %al
        jc      fail
        movb    $0x41, %ah              // delete the old file; it may not be there
        movw    $name, %dx
        int     $0x21
        movb    $0x56, %ah
        movw    $tmpname, %dx
        movw    $name, %di
        int     $0x21
        jnc     1f
        movb    $0, tmp_exists          // keep it: it is good
        movw    $msg_rename, %dx
        call    puts
        call    put_name
        movw    $msg_rename2, %dx
        movb    $ANS_RENAME, %al
        jmp     fail
1:      movb    $ANS_GOOD, %al
        call    send
        movw    $msg_good, %dx
        call    puts
        call    put_name
        movw    $msg_good2, %dx
        call    puts
        movw    total, %ax
        movw    total + 2, %dx
        call    putnum
        movw    $msg_good3, %dx
        jmp     puts

// The end of a failed run: AL (if not 0) to the Linux side, the message at DX on the screen,
// TBOOT.TMP deleted, exit status 1. Reached from any depth: the stack is set back first.
fail:
        movw    saved_sp, %sp
        pushw   %dx
        testb   %al, %al
        jz      1f
        call    send
        call    drain
1:      popw    %dx
        call    puts
        cmpb    $0, opened
        je      2f
        movb    $0x3E, %ah
        movw    handle, %bx
        int     $0x21
        movb    $1, tmp_exists
2:      cmpb    $0, tmp_exists
        je      3f
        movb    $0x41, %ah
        movw    $tmpname, %dx
        int     $0x21
        movw    $msg_deleted, %dx
        call    puts
3:      movw    $0x4C01, %ax
        int     $0x21

// CX bytes to DI, each within BYTE_TICKS of the one before.
recv_block:
1:      pushw   %di
        movw    $BYTE_TICKS, %di
        call    recv
        popw    %di
        jc      2f
        stosb
        loop    1b
        ret
2:      movw    $msg_quiet, %dx
        movb    $ANS_QUIET, %al
        jmp     fail

// A byte from the port within DI ticks: CF clear and the byte in AL, or CF set. Esc on the
// keyboard ends the program; other keys are dropped.
recv:
        pushw   %bx
        pushw   %dx
        call    ticks
        movw    %ax, %bx
1:      movw    port, %dx
        addw    $5, %dx
        inb     %dx, %al
        testb   $0x01, %al
        jnz     3f
        movb    $0x01, %ah
        int     $0x16
        jz      2f
        movb    $0x00, %ah
        int     $0x16
        cmpb    $0x1B, %al
        jne     2f
        movw    $msg_stopped, %dx
        movb    $ANS_STOPPED, %al
        jmp     fail
2:      call    ticks
        subw    %bx, %ax
        cmpw    %di, %ax
        jb      1b
        stc
        jmp     4f
3:      subw    $5, %dx
        inb     %dx, %al
        clc
4:      popw    %dx
        popw    %bx
        ret

// AL to the port once the transmitter is free.
send:
        pushw   %dx
        pushw   %ax
        movw    port, %dx
        addw    $5, %dx
1:      inb     %dx, %al
        testb   $0x20, %al
        jz      1b
        popw    %ax
        subw    $5, %dx
        outb    %al, %dx
        popw    %dx
        ret

// Waits (a tick or two at most) until the UART has sent everything: DOS may end a session, or
// DOSBox itself, right after the program.
drain:
        call    ticks
        movw    %ax, %cx
        movw    port, %dx
        addw    $5, %dx
1:      inb     %dx, %al
        testb   $0x40, %al
        jnz     2f
        call    ticks
        subw    %cx, %ax
        cmpw    $3, %ax
        jb      1b
2:      ret

// CX bytes from SI to the port.
send_bytes:
1:      lodsb
        call    send
        loop    1b
        ret

// CRC-16/CCITT of CX bytes at SI into DX.
crc16:
        movw    $0xFFFF, %dx
1:      lodsb
        xorb    %al, %dh
        movb    $8, %ah
2:      shlw    %dx
        jnc     3f
        xorw    $0x1021, %dx
3:      decb    %ah
        jnz     2b
        loop    1b
        ret

// The low word of the BIOS tick count (0040:006Ch) in AX.
ticks:
        pushw   %ds
        movw    $0x40, %ax
        movw    %ax, %ds
        movw    0x6C, %ax
        popw    %ds
        ret

// The '$'-ended text at DX.
puts:
        movb    $0x09, %ah
        int     $0x21
        ret

// The name from the header.
put_name:
        movw    $name, %si
1:      lodsb
        testb   %al, %al
        jz      2f
        movb    %al, %dl
        movb    $0x02, %ah
        int     $0x21
        jmp     1b
2:      ret

// DX:AX in decimal.
putnum:
        xorw    %cx, %cx
1:      movw    $10, %bx
        movw    %ax, %si
        movw    %dx, %ax
        xorw    %dx, %dx
        divw    %bx                     // high word / 10
        xchgw   %ax, %si
        divw    %bx                     // (remainder:low word) / 10
        pushw   %dx
        incw    %cx
        movw    %si, %dx
        movw    %ax, %bx
        orw     %dx, %bx
        jnz     1b
2:      popw    %dx
        addb    $'0', %dl
        movb    $0x02, %ah
        int     $0x21
        loop    2b
        ret

hello:          .ascii  "TBOOT1\r"
hello_end:
tmpname:        .asciz  "TBOOT.TMP"
msg_wait:       .ascii  "TBOOT: waiting on COM"
msg_wait_digit: .ascii  "1 for talliver_pc bootstrap (Esc stops)...\r\n$"
msg_noport:     .ascii  "TBOOT: this PC has no COM"
msg_noport_digit: .ascii "1.\r\n$"
msg_minute:     .ascii  "TBOOT: nothing received within a minute. Start talliver_pc bootstrap "
                .ascii  "on the other machine, then TBOOT again.\r\n$"
msg_receiving:  .ascii  "Receiving $"
msg_comma:      .ascii  ", $"
msg_bytes:      .ascii  " bytes\r\n$"
msg_header:     .ascii  "TBOOT: the start of the transfer arrived damaged. Run TBOOT again.\r\n$"
msg_create:     .ascii  "TBOOT: cannot create TBOOT.TMP here (disk write-protected or full?).\r\n$"
msg_checksum:   .ascii  "\r\nTBOOT: checksum failure in block $"
msg_checksum2:  .ascii  ": the line damaged the data.\r\n$"
msg_full:       .ascii  "\r\nTBOOT: the disk is full.\r\n$"
msg_write:      .ascii  "\r\nTBOOT: cannot write the file (disk error).\r\n$"
msg_quiet:      .ascii  "\r\nTBOOT: the other machine stopped sending.\r\n$"
msg_stopped:    .ascii  "\r\nTBOOT: stopped.\r\n$"
msg_deleted:    .ascii  "TBOOT: the partial file was deleted. Run TBOOT again.\r\n$"
msg_rename:     .ascii  "\r\nTBOOT: cannot replace $"
msg_rename2:    .ascii  "; the good copy is in TBOOT.TMP.\r\n$"
msg_good:       .ascii  "\r\nTBOOT: $"
msg_good2:      .ascii  " received and checked, $"
msg_good3:      .ascii  " bytes.\r\n$"

        .bss
        .balign 2
saved_sp:       .skip   2
port:           .skip   2
started:        .skip   2
hello_at:       .skip   2
handle:         .skip   2
count:          .skip   2
blocks:         .skip   2
left:           .skip   4
total:          .skip   4
opened:         .skip   1
tmp_exists:     .skip   1
name:           .skip   13
        .balign 2
buf:            .skip   BLOCK + 2
