// The emulated PC apart from its serial chips: BIOS data area, text video memory and video
// BIOS, the display that shows video memory on the user's terminal, and the keyboard queue
// that host keys fill with DOS console bytes.
#pragma once

#include "platform/host/keyboard.h"
#include "platform/host/screen.h"

#include <cstddef>
#include <cstdint>

namespace pc {

constexpr uint16_t BIOS_DATA_SEG = 0x0040;
enum : uint16_t {            // offsets in the BIOS data area
    BDA_VIDEO_MODE = 0x49,   // byte: current video mode
    BDA_COLUMNS = 0x4A,      // word: text columns
    BDA_PAGE_SIZE = 0x4C,    // word: bytes per display page
    BDA_PAGE_START = 0x4E,   // word: offset of the active page in video memory
    BDA_CURSOR_POS = 0x50,   // 8 words: cursor of each page, column low byte, row high byte
    BDA_CURSOR_END = 0x60,   // byte: cursor bottom scan line (CL of function 01h)
    BDA_CURSOR_START = 0x61, // byte: cursor top scan line (CH of function 01h)
    BDA_ACTIVE_PAGE = 0x62,  // byte: active display page
    BDA_CRTC_PORT = 0x63,    // word: CRT controller base port
    BDA_ROWS = 0x84,         // byte: text rows minus 1
    BDA_CHAR_HEIGHT = 0x85,  // word: scan lines per character
};
constexpr uint16_t COLOUR_VIDEO_SEG = 0xB800; // text video memory of mode 3
constexpr uint8_t TEXT_MODE = 3;              // 80x25 colour text

// Video BIOS state in the BIOS data area and blank video memory: mode 3, 80x25, page 0,
// cursor at (0, 0) with the two-line underline shape. The COM table is left alone.
void video_init();
// No display at all (a run from a script): the mode is reported and video memory written as
// usual, but the user's terminal is never taken over and nothing is shown.
void video_headless();

// The display: shows video memory on the user's terminal once the terminal is started.
void display_install(); // flush and tick hooks of the host waits
void display_refresh(); // sends what changed since the last refresh; cheap when nothing did
// The cells and cursor the display shows for the current video memory and BIOS cursor.
void display_snapshot(host::Cell *cells, int rows, int cols, host::Cursor &cursor);
host::CursorShape cursor_shape(uint8_t start, uint8_t end); // from 01h's CH and CL

// The keyboard: host keys as DOS console bytes (0 and a scan code for keys without a
// character). Writes up to two bytes to out and returns how many (0: the PC has no such key).
size_t pc_key_bytes(const host::KeyEvent &key, uint8_t out[2]);
void keyboard_pump();         // host keys that have arrived into the queue; never blocks
bool keyboard_has_byte();     // after keyboard_pump
uint8_t keyboard_take_byte(); // the oldest queued byte; only when keyboard_has_byte()

} // namespace pc
