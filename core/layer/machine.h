// The machine as the edition layers (pc/, term/) see it: I/O ports, far memory of the real-mode
// address space, the PC's video BIOS through one register block, and the terminal machine's
// resident console routine. platform/pc_machine or platform/term_machine implements it.
#pragma once

#include <cstdint>

uint8_t io_in(uint16_t port);              // in al, dx
void io_out(uint16_t port, uint8_t value); // out dx, al

uint8_t far_read8(uint16_t seg, uint16_t off);
uint16_t far_read16(uint16_t seg, uint16_t off);
void far_write8(uint16_t seg, uint16_t off, uint8_t value);
void far_write16(uint16_t seg, uint16_t off, uint16_t value);

// The register block of a video BIOS call (PC only).
struct bios_regs {
    uint8_t al, ah; // ax
    uint8_t bl, bh; // bx
    uint8_t cl, ch; // cx
    uint8_t dl, dh; // dx
};
void int10h(bios_regs &regs); // video BIOS, function in ah

// The terminal machine's resident console-output routine at 0040:0009 (terminal machine only).
void con_out(uint8_t al);
