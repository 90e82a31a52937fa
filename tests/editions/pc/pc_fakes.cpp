/*
 * Answers the layer's video, keyboard and clock calls from shared state that a test sets up and
 * reads back. Video calls are logged and cursor moves kept in one record, keys come off a queue,
 * and time moves on only when it is read. The state is global, so a test that needs a fresh start
 * has to call reset first.
 */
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

} // namespace pcfake

using pcfake::bios;

void int10h(bios_regs &r) {
    // Logged before the switch, because 0Fh overwrites AH with the column count and the log must
    // hold the request.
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
    // Tick 6125 reads as 1 min 1.25 s.
    t->hundredths = uint8_t(c % 100);
    t->second = uint8_t(c / 100 % 60);
    t->minute = uint8_t(c / 6000 % 60);
    t->hour = uint8_t(c / 360000 % 24);
}
