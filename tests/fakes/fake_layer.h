// A fake terminal and port layer for core tests: an 80x25 cell screen with attributes that
// follows the layer contract, a scripted keyboard that also answers the DOS key-waiting test,
// standard output shown at the visible cursor, and a serial port driven by a scripted peer.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace fake {

struct Screen {
    uint8_t ch[25][80];     // character codes
    uint8_t attr[25][80];   // attributes
    int row = 0, col = 0;   // current position of the layer
    int vrow = 0, vcol = 0; // visible cursor (standard output goes here)
    int cursor_style = 1;
    uint8_t cur_attr = 0x07;
};
extern Screen screen;

std::string row_text(int row);                  // the 80 characters of a row
std::string text_at(int row, int col, int len); // part of a row
void reset(); // blank screen, empty keyboard, silent port, counters zero

// Keyboard: con_getkey and the DOS console read this queue. When it is empty, con_getkey calls
// on_empty_keyboard (which may push keys) and fails the test if still empty.
void push_key(int code);
void push_keys(const std::string &text); // each byte as a key
bool keys_waiting();
extern std::function<void()> on_empty_keyboard;

// Serial port. The peer sees every byte the program sends (on_tx) and feeds received bytes
// into rx. Each port_status() call runs on_poll first (a scripted peer can act on time).
struct Port {
    std::deque<int> rx;      // bytes waiting; a value | 0x100 carries a line error
    std::vector<uint8_t> tx; // every byte sent
    bool loopback = false;
    int opens = 0;
    long status_calls = 0;
    int count = 2; // port_count()
    std::function<void(uint8_t)> on_tx;
    std::function<void()> on_poll;
    long poll_limit = 65535;    // port_get's limit of port_status calls
    long block_silence = 65535; // port_read_block's silence limit
    bool quick_silence = false; // port_quick_silence: both limits an eighth
    bool block_errors = false;  // port_read_block returns -2 at a byte carrying a line error
};
extern Port port;

// Standard output: redirect stdout into the fake screen (teletype at the visible cursor).
void capture_stdout();

} // namespace fake
