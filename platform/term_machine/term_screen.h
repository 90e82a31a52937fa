// The terminal machine's screen: 25 rows of 80 cells and the terminal state that the escape
// sequences act on (cursor, saved cursor, colours, reverse video, graphics set, modes). The
// parser (term_parser.h) turns bytes into calls of these primitives.
#pragma once

#include <cstdint>

namespace term {

enum : int { ROWS = 25, COLS = 80 };

struct Cell {
    uint8_t ch = ' ';      // byte as the terminal received it
    bool graphics = false; // shown from the graphics character set
    uint8_t fg = 7;        // PC colour number 0..7 (bit 0 blue, bit 1 green, bit 2 red)
    uint8_t bg = 0;        // PC colour number 0..7
    bool reverse = false;  // foreground and background exchanged
    bool operator==(const Cell &o) const {
        return ch == o.ch && graphics == o.graphics && fg == o.fg && bg == o.bg &&
               reverse == o.reverse;
    }
};

enum class Shape : uint8_t { Hidden, Underline, Block };

class Screen {
  public:
    Screen() { power_up(); }

    void power_up(); // blank screen, cursor home, every setting as after reset()
    void reset();    // colours 7 on 0, no reverse, no graphics, wrap on, every mode reset

    void put(uint8_t ch); // a printable byte at the cursor; nothing is drawn past column 79
    void backspace();
    void tab();
    void line_feed(); // scrolls the whole screen on the last row
    void carriage_return();
    void move_to(int row, int col); // row clamped to 0..24; col may lie past the last column
    void home();
    void clear();           // every cell blank in the current colours; cursor home
    void erase_to_end();    // cursor to end of line, inclusive
    void erase_to_cursor(); // start of line to cursor, inclusive
    void save_cursor();
    void restore_cursor();
    void set_colours(int fg_number, int bg_number); // the terminal's colour numbers 0..7
    void set_mode(uint8_t mode, bool on);
    bool mode(uint8_t mode) const { return modes[mode & 127]; }

    Cell cells[ROWS][COLS];
    int row = 0, col = 0; // cursor; col runs past 79 when text goes beyond the edge
    int saved_row = 0, saved_col = 0;
    uint8_t fg = 7, bg = 0;
    bool reverse = false;
    bool graphics = false;
    bool wrap = true; // ESC v / ESC w: continue on the next line at the right edge
    bool modes[128] = {};
    bool damaged = true; // set by every change of cells or cursor; the display clears it

    Shape cursor_shape() const; // mode 5 hides the cursor, mode 4 makes it a block
    int cursor_col() const { return col < COLS ? col : COLS - 1; }

  private:
    Cell blank() const;
    void scroll_up();
};

// The glyph a graphics-set byte stands for (Unicode), or 0 when the set has none for it.
char32_t graphics_glyph(uint8_t ch);

} // namespace term
