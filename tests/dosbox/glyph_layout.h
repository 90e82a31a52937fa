// Where GLYPHS.COM puts each character code: 32 codes a row, every second column, from row 1.
#pragma once

constexpr int glyph_row(int code) {
    return 1 + code / 32;
}
constexpr int glyph_col(int code) {
    return 8 + (code % 32) * 2;
}

// A full block drawn after all the codes: once it shows, every code is on the screen.
constexpr int marker_row = 20;
constexpr int marker_col = 0;
