// How the DOS build reaches DOS and the BIOS: a register block handed to an interrupt stub
// (intr.S), the program's own segment, and the mapping of DOS error codes to errno.
#pragma once

#include <cstdint>

namespace msdos {

extern "C" uint16_t msdos_segment; // CS = DS = ES = SS of the program (a .COM)

// Registers in and out of an interrupt call; flags after the call.
struct regs {
    uint32_t eax, ebx, ecx, edx, esi, edi; // offsets 0, 4, 8, 12, 16, 20
    uint16_t ds, es;                       // 24, 26
    uint16_t flags;                        // 28
    regs()
        : eax(0), ebx(0), ecx(0), edx(0), esi(0), edi(0), ds(msdos_segment), es(msdos_segment),
          flags(0) {}
    uint16_t ax() const { return uint16_t(eax); }
    uint16_t bx() const { return uint16_t(ebx); }
    uint16_t cx() const { return uint16_t(ecx); }
    uint16_t dx() const { return uint16_t(edx); }
    uint8_t al() const { return uint8_t(eax); }
    bool carry() const { return flags & 1; }
};

// Near pointer of the program as the 16-bit offset DOS takes in DX, SI or DI.
inline uint32_t near(const void *p) {
    return uint32_t(uintptr_t(p)) & 0xFFFF;
}

// int 21h; true when DOS reports success (carry clear). A failure sets errno from the DOS error
// code, or to -1 when the critical-error handler ran during the call.
bool dos_call(regs &r);
// int 21h for functions that report nothing through the carry flag.
void dos_call_plain(regs &r);
// int 10h.
void bios_video(regs &r);

int errno_of(uint16_t dos_error); // errno for a DOS error code

extern "C" volatile uint8_t msdos_critical_seen; // set by the int 24h handler

} // namespace msdos

extern "C" void msdos_int21(msdos::regs *r); // intr.S
extern "C" void msdos_int10(msdos::regs *r); // intr.S
extern "C" void msdos_int23_entry();         // intr.S: the break handler, an IRET
extern "C" void msdos_int24_entry();         // intr.S: the critical-error handler
