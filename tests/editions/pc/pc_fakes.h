// Stand-ins for the PC machine around the PC layer: a video BIOS that records every call and
// keeps a visible cursor, and the DOS keyboard and clock. (The serial tests use the machine's
// own 8250.)
#pragma once

#include "platform/bus/bus.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace pcfake {

struct BiosCall {
    uint8_t ah, al, bh, bl, ch, cl, dh, dl; // the registers as the layer passed them
};

struct Bios {
    std::vector<BiosCall> calls;
    uint8_t mode = 3, columns = 80, page = 0;
    bool has_mode = true; // false: 0Fh leaves AL as it was
    uint8_t cursor_row = 0, cursor_col = 0;
};
extern Bios bios;

std::vector<uint8_t> functions(); // AH of every call so far
void clear_calls();

extern std::deque<uint8_t> keys; // bytes that DOS function 07h returns

void reset(); // memory, bus, BIOS, keys and clock to a fresh state

} // namespace pcfake
