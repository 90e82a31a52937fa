// The machine of the PC layer on a real PC: in/out instructions for the I/O ports, far memory
// through a segment register, and the video BIOS by int 10h.
#include "layer/machine.h"

#include "platform/msdos/dosint.h"

uint8_t io_in(uint16_t port) {
    uint8_t v;
    asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

void io_out(uint16_t port, uint8_t value) {
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

// FS is used by nothing else, so it is loaded afresh for every access.
uint8_t far_read8(uint16_t seg, uint16_t off) {
    uint8_t v;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
                 : "=q"(v)
                 : "r"(seg), "r"(uint32_t(off))
                 : "memory");
    return v;
}

uint16_t far_read16(uint16_t seg, uint16_t off) {
    uint16_t v;
    asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0"
                 : "=r"(v)
                 : "r"(seg), "r"(uint32_t(off))
                 : "memory");
    return v;
}

void far_write8(uint16_t seg, uint16_t off, uint8_t value) {
    asm volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%1)"
                 :
                 : "r"(seg), "r"(uint32_t(off)), "q"(value)
                 : "memory");
}

void far_write16(uint16_t seg, uint16_t off, uint16_t value) {
    asm volatile("movw %w0, %%fs\n\tmovw %2, %%fs:(%1)"
                 :
                 : "r"(seg), "r"(uint32_t(off)), "r"(value)
                 : "memory");
}

void int10h(bios_regs &b) {
    msdos::regs r;
    r.eax = uint32_t(b.ah) << 8 | b.al;
    r.ebx = uint32_t(b.bh) << 8 | b.bl;
    r.ecx = uint32_t(b.ch) << 8 | b.cl;
    r.edx = uint32_t(b.dh) << 8 | b.dl;
    msdos::bios_video(r);
    b.al = uint8_t(r.eax);
    b.ah = uint8_t(r.eax >> 8);
    b.bl = uint8_t(r.ebx);
    b.bh = uint8_t(r.ebx >> 8);
    b.cl = uint8_t(r.ecx);
    b.ch = uint8_t(r.ecx >> 8);
    b.dl = uint8_t(r.edx);
    b.dh = uint8_t(r.edx >> 8);
}
