// The terminal's screen state: cells, cursor, modes and the primitives that change them.
#include "platform/term_machine/term_screen.h"

namespace term {

enum : int { MAX_COL = 1000 }; // how far the cursor may run past the edge

void Screen::power_up() {
    reset();
    clear();
    saved_row = saved_col = 0;
}

void Screen::reset() {
    fg = 7;
    bg = 0;
    reverse = false;
    graphics = false;
    wrap = true;
    for (bool &m : modes)
        m = false;
    damaged = true;
}

Cell Screen::blank() const {
    Cell c;
    c.fg = fg;
    c.bg = bg;
    return c;
}

void Screen::put(uint8_t ch) {
    if (col >= COLS && wrap) {
        col = 0;
        line_feed();
    }
    if (col < COLS) {
        Cell &c = cells[row][col];
        c.ch = ch;
        c.graphics = graphics;
        c.fg = fg;
        c.bg = bg;
        c.reverse = reverse;
    }
    if (col < MAX_COL) col++;
    damaged = true;
}

void Screen::backspace() {
    if (col > 0) col--;
    damaged = true;
}

void Screen::tab() {
    col = (col + 8) & ~7;
    if (col > MAX_COL) col = MAX_COL;
    damaged = true;
}

void Screen::line_feed() {
    if (row < ROWS - 1)
        row++;
    else
        scroll_up();
    damaged = true;
}

void Screen::carriage_return() {
    col = 0;
    damaged = true;
}

void Screen::scroll_up() {
    for (int r = 0; r < ROWS - 1; r++)
        for (int c = 0; c < COLS; c++)
            cells[r][c] = cells[r + 1][c];
    for (Cell &c : cells[ROWS - 1])
        c = blank();
}

void Screen::move_to(int r, int c) {
    row = r < 0 ? 0 : r >= ROWS ? ROWS - 1 : r;
    col = c < 0 ? 0 : c > MAX_COL ? MAX_COL : c;
    damaged = true;
}

void Screen::home() {
    move_to(0, 0);
}

void Screen::clear() {
    for (auto &line : cells)
        for (Cell &c : line)
            c = blank();
    home();
}

void Screen::erase_to_end() {
    for (int c = col; c < COLS; c++)
        cells[row][c] = blank();
    damaged = true;
}

void Screen::erase_to_cursor() {
    for (int c = 0; c <= col && c < COLS; c++)
        cells[row][c] = blank();
    damaged = true;
}

void Screen::save_cursor() {
    saved_row = row;
    saved_col = col;
}

void Screen::restore_cursor() {
    move_to(saved_row, saved_col);
}

// The terminal numbers colours with bit 1 red and bit 2 green; cells keep PC numbers.
static uint8_t pc_colour(int n) {
    n &= 7;
    return uint8_t((n & 1) | ((n & 2) << 1) | ((n & 4) >> 1));
}

void Screen::set_colours(int fg_number, int bg_number) {
    fg = pc_colour(fg_number);
    bg = pc_colour(bg_number);
}

void Screen::set_mode(uint8_t m, bool on) {
    modes[m & 127] = on;
    damaged = true;
}

Shape Screen::cursor_shape() const {
    if (mode('5')) return Shape::Hidden;
    return mode('4') ? Shape::Block : Shape::Underline;
}

// Chosen so that what the console sends for each code page 437 drawing code shows as that
// code's shape. Double-line codes arrive as the same bytes as single-line ones, so frames of
// both styles are drawn with single lines. A reversed space, 'p' or 'q' gives the full, lower
// half and left half blocks.
char32_t graphics_glyph(uint8_t ch) {
    switch (ch) {
    case '^': return U'\u00B7'; // degree sign, bullets, small square
    case '`': return U'\u2502'; // vertical line
    case 'a': return U'\u2500'; // horizontal line
    case 'b': return U'\u253C'; // cross
    case 'c': return U'\u2510'; // top-right corner
    case 'd': return U'\u2518'; // bottom-right corner
    case 'e': return U'\u2514'; // bottom-left corner
    case 'f': return U'\u250C'; // top-left corner
    case 'g': return U'\u00B1'; // plus-minus
    case 'i': return U'\u2592'; // shade
    case 'j': return U'\u00F7'; // division sign
    case 'p': return U'\u2580'; // upper half block
    case 'q': return U'\u2590'; // right half block
    case 's': return U'\u252C'; // tee pointing down
    case 't': return U'\u2524'; // tee pointing left
    case 'u': return U'\u2534'; // tee pointing up
    case 'v': return U'\u251C'; // tee pointing right
    default: return 0;
    }
}

} // namespace term
