// The video BIOS (interrupt 10h) of the emulated PC, on video memory and the BIOS data area
// exactly as a program sees them: the functions keep their state where a real BIOS does.
#include "layer/machine.h"
#include "platform/host/terminal.h"
#include "platform/pc_machine/pc_machine.h"

namespace pc {
namespace {

int columns() {
    int c = far_read16(BIOS_DATA_SEG, BDA_COLUMNS);
    return c > 0 ? c : 80;
}

int rows() {
    return far_read8(BIOS_DATA_SEG, BDA_ROWS) + 1;
}

uint8_t active_page() {
    return far_read8(BIOS_DATA_SEG, BDA_ACTIVE_PAGE) & 7;
}

// Offset of a cell of the active page in video memory.
uint16_t cell_offset(int row, int col) {
    uint16_t start = far_read16(BIOS_DATA_SEG, BDA_PAGE_START);
    return uint16_t(start + 2 * (row * columns() + col));
}

void get_cursor(uint8_t page, uint8_t &row, uint8_t &col) {
    uint16_t pos = far_read16(BIOS_DATA_SEG, uint16_t(BDA_CURSOR_POS + 2 * (page & 7)));
    row = uint8_t(pos >> 8);
    col = uint8_t(pos);
}

void set_cursor(uint8_t page, uint8_t row, uint8_t col) {
    far_write16(BIOS_DATA_SEG, uint16_t(BDA_CURSOR_POS + 2 * (page & 7)), uint16_t(row << 8 | col));
}

void copy_cell(int from_row, int to_row, int col) {
    uint16_t cell = far_read16(COLOUR_VIDEO_SEG, cell_offset(from_row, col));
    far_write16(COLOUR_VIDEO_SEG, cell_offset(to_row, col), cell);
}

void blank_cell(int row, int col, uint8_t attr) {
    far_write16(COLOUR_VIDEO_SEG, cell_offset(row, col), uint16_t(attr << 8 | ' '));
}

// 06h and 07h: the window is clipped to the screen; a count of 0, or one at least as large as
// the window, blanks all of it.
void scroll(bool up, int lines, int top, int left, int bottom, int right, uint8_t attr) {
    if (bottom >= rows()) bottom = rows() - 1;
    if (right >= columns()) right = columns() - 1;
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    if (lines == 0 || lines > height) lines = height;
    for (int i = 0; i < height - lines; i++) {
        int to = up ? top + i : bottom - i;
        int from = up ? to + lines : to - lines;
        for (int col = left; col <= right; col++)
            copy_cell(from, to, col);
    }
    for (int i = height - lines; i < height; i++) {
        int row = up ? top + i : bottom - i;
        for (int col = left; col <= right; col++)
            blank_cell(row, col, attr);
    }
}

void bell() {
    if (host::terminal_started()) host::terminal_write("\a", 1);
}

// A line feed on the last row scrolls the screen up, the new line taking the attribute of the
// cell the cursor is on.
void line_feed(uint8_t &row, uint8_t col) {
    if (row + 1 < rows()) {
        row++;
        return;
    }
    uint8_t attr = far_read8(COLOUR_VIDEO_SEG, uint16_t(cell_offset(row, col) + 1));
    scroll(true, 1, 0, 0, rows() - 1, columns() - 1, attr);
}

// 0Eh: the byte at the cursor of the active page, keeping the cell's attribute. Only BEL, BS,
// LF and CR are controls; printing in the last column wraps to the next line.
void teletype(uint8_t ch) {
    uint8_t page = active_page(), row, col;
    get_cursor(page, row, col);
    switch (ch) {
    case 7: bell(); return;
    case 8:
        if (col > 0) col--;
        break;
    case 10: line_feed(row, col); break;
    case 13: col = 0; break;
    default:
        far_write8(COLOUR_VIDEO_SEG, cell_offset(row, col), ch);
        if (++col >= columns()) {
            col = 0;
            line_feed(row, col);
        }
    }
    set_cursor(page, row, col);
}

bool headless = false; // video memory with nothing showing it

// 0Fh: the mode is there to report only while the user's terminal can show it; the terminal
// is taken over the first time the mode is reported.
void get_mode(bios_regs &regs) {
    if (!headless && !host::terminal_started()) {
        if (!host::terminal_usable() || !host::terminal_start()) return; // AL stays as it was
        display_install();
        display_refresh();
    }
    regs.al = far_read8(BIOS_DATA_SEG, BDA_VIDEO_MODE);
    regs.ah = uint8_t(columns());
    regs.bh = active_page();
}

} // namespace

void video_headless() {
    headless = true;
}

void video_init() {
    far_write8(BIOS_DATA_SEG, BDA_VIDEO_MODE, TEXT_MODE);
    far_write16(BIOS_DATA_SEG, BDA_COLUMNS, 80);
    far_write16(BIOS_DATA_SEG, BDA_PAGE_SIZE, 4096);
    far_write16(BIOS_DATA_SEG, BDA_PAGE_START, 0);
    for (uint8_t page = 0; page < 8; page++)
        set_cursor(page, 0, 0);
    far_write8(BIOS_DATA_SEG, BDA_CURSOR_START, 6);
    far_write8(BIOS_DATA_SEG, BDA_CURSOR_END, 7);
    far_write8(BIOS_DATA_SEG, BDA_ACTIVE_PAGE, 0);
    far_write16(BIOS_DATA_SEG, BDA_CRTC_PORT, 0x3D4);
    far_write8(BIOS_DATA_SEG, BDA_ROWS, 24);
    far_write16(BIOS_DATA_SEG, BDA_CHAR_HEIGHT, 16);
    for (uint16_t off = 0; off < 0x8000; off += 2) // all eight pages, blank in light grey
        far_write16(COLOUR_VIDEO_SEG, off, 0x0720);
}

} // namespace pc

void int10h(bios_regs &regs) {
    using namespace pc;
    switch (regs.ah) {
    case 0x01: // set cursor shape
        far_write8(BIOS_DATA_SEG, BDA_CURSOR_START, regs.ch);
        far_write8(BIOS_DATA_SEG, BDA_CURSOR_END, regs.cl);
        break;
    case 0x02: // set cursor position
        set_cursor(regs.bh, regs.dh, regs.dl);
        break;
    case 0x03: // get cursor position and shape
        get_cursor(regs.bh, regs.dh, regs.dl);
        regs.ch = far_read8(BIOS_DATA_SEG, BDA_CURSOR_START);
        regs.cl = far_read8(BIOS_DATA_SEG, BDA_CURSOR_END);
        break;
    case 0x06: // scroll window up
    case 0x07: // scroll window down
        scroll(regs.ah == 0x06, regs.al, regs.ch, regs.cl, regs.dh, regs.dl, regs.bh);
        break;
    case 0x0E: // teletype output
        teletype(regs.al);
        break;
    case 0x0F: // get video mode
        get_mode(regs);
        break;
    default: break; // functions the program does not call
    }
}
