#include "tests/editions/pc/pc_fakes.h"

#include "layer/dos.h"
#include "layer/machine.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

namespace pcfake {

Bios bios;
std::deque<uint8_t> keys;
static uint32_t clock_ticks; // hundredths since 00:00; one step per reading

void reset() {
    bus::unmap_all();
    memset(bus::memory(), 0, 1u << 20);
    bios = Bios{};
    keys.clear();
    clock_ticks = 0;
}

std::vector<uint8_t> functions() {
    std::vector<uint8_t> f;
    for (const BiosCall &c : bios.calls)
        f.push_back(c.ah);
    return f;
}

void clear_calls() {
    bios.calls.clear();
}

static std::string entry(const char *dir, uint16_t port, int value) {
    char text[32];
    if (value < 0)
        snprintf(text, sizeof text, "%s %03X", dir, port);
    else
        snprintf(text, sizeof text, "%s %03X %02X", dir, port, value);
    return text;
}

void Uart::fill() {
    if ((lsr & 0x01) || rx.empty()) return;
    uint16_t v = rx.front();
    rx.pop_front();
    rbr = uint8_t(v);
    lsr |= 0x01;
    if (v & 0x100) lsr |= 0x08;
    if (v & 0x200) lsr |= 0x02;
}

uint8_t Uart::io_read(uint16_t offset) {
    if (log_) log_->push_back(entry("in", uint16_t(base_ + offset), -1));
    switch (offset) {
    case 0:
        if (lcr & 0x80) return dll;
        fill();
        lsr &= uint8_t(~0x01);
        return rbr;
    case 1: return (lcr & 0x80) ? dlm : ier;
    case 3: return lcr;
    case 4: return mcr;
    case 5: {
        lsr_reads++;
        if (forced_lsr >= 0) return uint8_t(forced_lsr);
        fill();
        uint8_t v = lsr;
        if (busy_reads > 0) {
            busy_reads--;
            v &= uint8_t(~0x60);
        }
        lsr &= uint8_t(~0x0A); // reading clears the error bits
        return v;
    }
    default: return 0xFF;
    }
}

void Uart::io_write(uint16_t offset, uint8_t value) {
    if (log_) log_->push_back(entry("out", uint16_t(base_ + offset), value));
    switch (offset) {
    case 0:
        if (lcr & 0x80) {
            dll = value;
        } else if (mcr & 0x10) {
            rx.push_back(value); // loopback: straight to the receiver
        } else {
            tx.push_back(value);
        }
        break;
    case 1:
        if (lcr & 0x80)
            dlm = value;
        else
            ier = value;
        break;
    case 3: lcr = value; break;
    case 4: mcr = value; break;
    default: break;
    }
}

} // namespace pcfake

using pcfake::bios;

void int10h(bios_regs &r) {
    bios.calls.push_back({r.ah, r.al, r.bh, r.bl, r.ch, r.cl, r.dh, r.dl});
    switch (r.ah) {
    case 0x0F:
        if (bios.has_mode) {
            r.al = bios.mode;
            r.ah = bios.columns;
            r.bh = bios.page;
        }
        break;
    case 0x02:
        bios.cursor_row = r.dh;
        bios.cursor_col = r.dl;
        break;
    case 0x03:
        r.dh = bios.cursor_row;
        r.dl = bios.cursor_col;
        break;
    default: break;
    }
}

int16_t dos_read_key() {
    if (pcfake::keys.empty()) {
        ADD_FAILURE_AT(__FILE__, __LINE__);
        return 27;
    }
    uint8_t b = pcfake::keys.front();
    pcfake::keys.pop_front();
    return b;
}

void dos_get_time(dos_time *t) {
    uint32_t c = pcfake::clock_ticks++;
    t->hundredths = uint8_t(c % 100);
    t->second = uint8_t(c / 100 % 60);
    t->minute = uint8_t(c / 6000 % 60);
    t->hour = uint8_t(c / 360000 % 24);
}
