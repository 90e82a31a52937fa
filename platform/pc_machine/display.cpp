// The PC's display: the active page of text video memory and the BIOS cursor, shown on the
// user's terminal. The program writes video memory freely; a refresh compares it with a copy of
// what was last shown and hands the renderer a new picture only when something changed.
#include "layer/machine.h"
#include "platform/bus/bus.h"
#include "platform/host/cp437.h"
#include "platform/host/terminal.h"
#include "platform/host/wait.h"
#include "platform/pc_machine/pc_machine.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace pc {
namespace {

constexpr int MAX_ROWS = 60, MAX_COLS = 132;

struct Shown {
    std::vector<uint8_t> memory; // the page bytes of the last refresh
    uint32_t writes = 0;         // bus::writes() when they were last compared
    host::Cursor cursor;
    int rows = 0, cols = 0;
    std::vector<host::Cell> cells;
};

Shown &shown() {
    static auto *s = new Shown; // refreshed from hooks that may run at exit
    return *s;
}

void screen_size(int &rows, int &cols) {
    rows = std::clamp(far_read8(BIOS_DATA_SEG, BDA_ROWS) + 1, 1, MAX_ROWS);
    cols = std::clamp(int(far_read16(BIOS_DATA_SEG, BDA_COLUMNS)), 1, MAX_COLS);
}

} // namespace

// Bit 5 of the top line switches the cursor off, as does a top line below the bottom one. The
// cell has eight scan lines in the values programs use in mode 3: half of it or more is a
// block, less an underline.
host::CursorShape cursor_shape(uint8_t start, uint8_t end) {
    if (start & 0x20) return host::CursorShape::Hidden;
    int top = start & 0x1F, bottom = end & 0x1F;
    if (top > bottom) return host::CursorShape::Hidden;
    return bottom - top + 1 >= 4 ? host::CursorShape::Block : host::CursorShape::Underline;
}

namespace {

// Attribute: low nibble foreground, bits 4-6 background. Bit 7 is the blink bit of the PC's
// default set-up; nothing blinks here, so it is ignored rather than shown as a bright background.
host::Cell cell_of(uint8_t ch, uint8_t attr) {
    return host::Cell{host::cp437_to_unicode(ch), uint8_t(attr & 0x0F),
                      uint8_t((attr >> 4) & 0x07)};
}

void cursor_of(host::Cursor &cursor) {
    uint8_t page = far_read8(BIOS_DATA_SEG, BDA_ACTIVE_PAGE) & 7;
    uint16_t pos = far_read16(BIOS_DATA_SEG, uint16_t(BDA_CURSOR_POS + 2 * page));
    cursor.row = pos >> 8;
    cursor.col = pos & 0xFF;
    cursor.shape = cursor_shape(far_read8(BIOS_DATA_SEG, BDA_CURSOR_START),
                                far_read8(BIOS_DATA_SEG, BDA_CURSOR_END));
}

} // namespace

void display_snapshot(host::Cell *cells, int rows, int cols, host::Cursor &cursor) {
    uint16_t start = far_read16(BIOS_DATA_SEG, BDA_PAGE_START);
    for (int r = 0; r < rows; r++) {
        for (int c = 0; c < cols; c++) {
            uint16_t off = uint16_t(start + 2 * (r * cols + c));
            cells[r * cols + c] = cell_of(far_read8(COLOUR_VIDEO_SEG, off),
                                          far_read8(COLOUR_VIDEO_SEG, uint16_t(off + 1)));
        }
    }
    cursor_of(cursor);
}

void display_refresh() {
    if (!host::terminal_started()) return;
    Shown &s = shown();
    int rows, cols;
    screen_size(rows, cols);
    bool force = host::terminal_resized() || rows != s.rows || cols != s.cols;
    if (force) host::invalidate();
    // The page lies wholly inside the 1 MiB array (segment B800 ends below C800:0000).
    uint16_t start = far_read16(BIOS_DATA_SEG, BDA_PAGE_START);
    const uint8_t *page = bus::memory_view() + bus::linear(COLOUR_VIDEO_SEG, 0) + start;
    size_t bytes = size_t(rows) * size_t(cols) * 2;
    if (size_t(start) + bytes > 0x10000) bytes = 0x10000 - start;
    host::Cursor cursor;
    s.cells.resize(size_t(rows) * size_t(cols));
    // A refresh comes before every sleep, twice a packet in a transfer: most find nothing
    // written since the last one and need not compare the page.
    uint32_t writes = bus::writes();
    bool same = !force && s.memory.size() == bytes &&
                (writes == s.writes || memcmp(s.memory.data(), page, bytes) == 0);
    s.writes = writes;
    if (same) { // only the cursor may have moved
        cursor_of(cursor);
        if (s.cursor.row == cursor.row && s.cursor.col == cursor.col &&
            s.cursor.shape == cursor.shape)
            return;
    } else if (!force && s.memory.size() == bytes && s.cells.size() == bytes / 2) {
        // Most refreshes change a few cells (a transfer's counters): only those are converted,
        // row by row past the rows that are the same.
        size_t row_bytes = size_t(cols) * 2;
        for (size_t at = 0; at < bytes; at += row_bytes) {
            size_t end = std::min(at + row_bytes, bytes);
            if (memcmp(page + at, s.memory.data() + at, end - at) == 0) continue;
            for (size_t i = at / 2; i < end / 2; i++)
                if (page[2 * i] != s.memory[2 * i] || page[2 * i + 1] != s.memory[2 * i + 1])
                    s.cells[i] = cell_of(page[2 * i], page[2 * i + 1]);
        }
        cursor_of(cursor);
    } else {
        display_snapshot(s.cells.data(), rows, cols, cursor);
    }
    s.memory.assign(page, page + bytes);
    s.cursor = cursor;
    s.rows = rows;
    s.cols = cols;
    host::present(s.cells.data(), rows, cols, cursor);
}

void display_install() {
    static bool done = false;
    if (done) return;
    done = true;
    host::add_flush_hook(display_refresh); // before every sleep
    host::add_tick_hook(display_refresh);  // every 20 ms while the program is busy
}

} // namespace pc
