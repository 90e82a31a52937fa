// The PC console: characters and attributes straight into text video memory, the video BIOS for
// the mode, cursor, scrolling and bell, the keyboard through DOS direct console input.
#include "pc/console.h"

#include "layer/dos.h"
#include "layer/layer.h"
#include "layer/machine.h"

#include <cstdio>
#include <cstdlib>

const uint8_t attr_table[5] = {0x07, 0x70, 0x07, 0x70, 0x07}; // slot 0 unused
const uint8_t frame_styles[3][6] = {
    {0, 0, 0, 0, 0, 0},
    {218, 192, 191, 217, 196, 179}, // single line
    {201, 200, 187, 188, 205, 186}, // double line
};

// Scan codes 0 to 147; keys not listed give 0.
const uint8_t extended_keys[148] = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   // 0
    0,   0,   0,   0,   0,   250, 0,   0,   0,   0,   // 10: 15 Shift+Tab
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   // 20
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   // 30
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   // 40
    0,   0,   0,   0,   0,   0,   0,   0,   0,   151, // 50: 59 F1
    152, 153, 154, 155, 156, 157, 158, 159, 160, 0,   // 60: F2-F10
    0,   169, 165, 229, 0,   168, 0,   167, 0,   233, // 70: Home Up PgUp Left Right End
    166, 230, 163, 227, 215, 216, 217, 218, 219, 220, // 80: Down PgDn Ins Del, Shift+F1-F6
    221, 222, 223, 224, 0,   0,   0,   0,   0,   0,   // 90: Shift+F7-F10
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   // 100
    0,   0,   0,   0,   0,   232, 231, 241, 243, 247, // 110: Ctrl+Left Right End PgDn Home
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   // 120
    0,   0,   249, 161, 162, 225, 226, 0,   0,   0,   // 130: Ctrl+PgUp F11 F12 Shift+F11 F12
    0,   0,   0,   0,   0,   0,   0,   0,             // 140
};

uint8_t video_mode;
uint16_t video_memory = 0xB800;
int16_t last_col = 79;
uint16_t row_bytes = 160;
int16_t last_row = 24;
int16_t cur_row, cur_col;
uint8_t cur_attr = 0x07;
uint8_t active_page;

static bios_regs regs; // every video BIOS call goes through this one block

// 0Fh: the active display page is asked for before every cursor call.
static void read_active_page() {
    regs.ah = 0x0F;
    int10h(regs);
    active_page = regs.bh;
}

// 03h: the visible cursor position into row and col.
static void read_cursor(int16_t &row, int16_t &col) {
    read_active_page();
    regs.ah = 0x03;
    regs.bh = active_page;
    int10h(regs);
    row = regs.dh;
    col = regs.dl;
}

void con_init() {
    last_row = far_read8(0x0040, 0x0084); // rows minus 1, kept there by EGA and later BIOSes
    if (last_row == 0) last_row = 24;
    regs.ah = 0x0F;
    regs.al = 0xFF; // stays 0xFF when the BIOS has no mode to report
    int10h(regs);
    if (regs.al == 0xFF) {
        fputs("Unknown Video Mode.", stderr);
        exit(9);
    }
    video_mode = regs.al;
    last_col = int16_t(regs.ah - 1);
    row_bytes = uint16_t(2 * regs.ah);
    video_memory = video_mode == 7 ? 0xB000 : 0xB800;
    cur_row = cur_col = 0;
    cur_attr = attr_table[2];
}

void con_restore() {
    cur_attr = 0x07;
}

void con_goto(int16_t row, int16_t col) {
    read_active_page();
    regs.ah = 0x02;
    regs.bh = active_page;
    regs.dh = uint8_t(row);
    regs.dl = uint8_t(col);
    int10h(regs);
    cur_row = row;
    cur_col = col;
}

static void put_char(uint8_t byte) {
    if (cur_col <= last_col && cur_col >= 0 && cur_row >= 0 && cur_row <= last_row) {
        uint16_t off = uint16_t(cur_row * row_bytes + 2 * cur_col);
        far_write8(video_memory, off, byte);
        far_write8(video_memory, uint16_t(off + 1), cur_attr);
    }
    cur_col++; // no wrap: the column runs on past the edge
}

void put_raw(uint8_t byte) {
    switch (byte) {
    case 1:
    case 2:
    case 3:
    case 4: cur_attr = attr_table[byte]; break;
    case 7: // the bell, through the BIOS teletype
        regs.ah = 0x0E;
        regs.al = 7;
        regs.bl = 0;
        int10h(regs);
        break;
    case 8:
        if (cur_col > 0) cur_col--;
        break;
    case 9: cur_col = int16_t((cur_col + 8) & ~7); break;
    case 10:
        if (cur_row < last_row)
            cur_row++;
        else
            con_scroll_box(0, 0, last_row, 79, 1);
        break;
    case 13: cur_col = 0; break;
    default:
        if (byte >= 32) put_char(byte);
        break;
    }
}

void con_putc(int16_t byte) {
    put_raw(uint8_t(byte));
    con_goto(cur_row, cur_col);
}

void con_puts(const char *text) {
    for (const char *p = text; *p; p++)
        put_raw(uint8_t(*p));
    con_goto(cur_row, cur_col); // the visible cursor moves once per string
}

void con_puts_stay(const char *text) {
    int16_t row, col;
    read_cursor(row, col);
    for (const char *p = text; *p; p++)
        put_raw(uint8_t(*p));
    cur_row = row;
    cur_col = col;
}

void con_clear_screen() {
    con_clear_box(0, 0, last_row, 79);
    con_goto(0, 0);
}

void con_clear_box(int16_t top, int16_t left, int16_t bottom, int16_t right) {
    int16_t row, col;
    read_cursor(row, col);
    for (int r = top; r <= bottom; r++) {
        cur_row = int16_t(r);
        cur_col = left;
        for (int c = left; c <= right; c++) // cells beyond last_col are skipped by put_raw
            put_raw(' ');
    }
    cur_row = row;
    cur_col = col;
}

void con_scroll_box(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t lines) {
    regs.ah = lines >= 0 ? 0x06 : 0x07; // a count of 0 blanks the whole rectangle
    regs.al = uint8_t(lines >= 0 ? lines : -lines);
    regs.ch = uint8_t(top);
    regs.cl = uint8_t(left);
    regs.dh = uint8_t(bottom);
    regs.dl = uint8_t(right);
    regs.bh = attr_table[2];
    int10h(regs);
}

void con_cursor(int16_t style) {
    uint8_t bottom = video_mode == 7 ? 12 : 7;
    uint8_t top = style == 0 ? 0x20 : style == 1 ? uint8_t(bottom - 1) : 0; // 0x20: cursor off
    regs.ah = 0x01;
    regs.ch = top;
    regs.cl = bottom;
    int10h(regs);
}

int16_t con_getkey() {
    int16_t byte = dos_read_key();
    if (byte == 0) { // no ASCII character: the scan code follows
        int16_t scan = dos_read_key();
        return (scan >= 0 && scan < 148) ? extended_keys[scan] : 0;
    }
    if (byte == 10) return 13; // Ctrl+Enter
    if (byte == 13) return 10; // Enter reaches the core as 10
    return byte;
}
