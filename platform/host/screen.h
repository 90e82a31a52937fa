// The boundary between an emulated display and the user's terminal. A machine hands a grid of
// cells and a cursor to present(); the renderer sends only what changed since the last call.
#pragma once

#include <cstdint>
#include <string>

namespace host {

struct Cell {
    char32_t ch = U' '; // Unicode character
    uint8_t fg = 7;     // PC colour 0..15 (bit 0 blue, bit 1 green, bit 2 red, bit 3 bright)
    uint8_t bg = 0;     // PC colour 0..15
    bool operator==(const Cell &o) const { return ch == o.ch && fg == o.fg && bg == o.bg; }
};

enum class CursorShape : uint8_t { Hidden, Underline, Block };

struct Cursor {
    int row = 0;
    int col = 0;
    CursorShape shape = CursorShape::Underline;
};

// Code page 437 to Unicode (all 256 codes; 0 shows as a blank).
char32_t cp437_to_unicode(uint8_t code);

// Show `cells` (rows x cols, row-major) on the user's terminal. Cheap when nothing changed.
// Does nothing while the terminal has not been started (terminal.h).
void present(const Cell *cells, int rows, int cols, const Cursor &cursor);
void invalidate(); // the next present() redraws everything (after a resize)

// A message of the host itself (a serial line that needs other settings), drawn over row 24
// (the last row of a smaller grid) from now on, at once if the screen is up, without changing
// what the machine shows beneath it. A later notice replaces it; an empty one takes it away.
void show_notice(const std::string &text);

} // namespace host
