// Reading a DOS text screen from DOSBox's window: a screenshot (xwd) as pixels, each 8x16
// character cell matched against how DOSBox draws the 256 character codes (learned at run time
// from GLYPHS.COM), and the result as an e2e::Snapshot, so the end-to-end tests' screen models
// apply to the DOS program as they do to the Linux one.
#pragma once

#include "tests/e2e/harness.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dosbox {

struct Pixels {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb; // 0xRRGGBB, row by row
    uint32_t at(int x, int y) const { return rgb[size_t(y) * width + x]; }
};

// Parses an X window dump (xwd's ZPixmap, 24 or 32 bits per pixel). false if it is not one.
bool parse_xwd(const std::string &data, Pixels &out, std::string &error);
// Writes the pixels as a PNG file (stored, uncompressed deflate blocks).
bool write_png(const Pixels &p, const std::string &path);

// The PC colour number (0..15) nearest to a VGA palette colour.
uint8_t pc_colour(uint32_t rgb);

class Glyphs {
  public:
    static constexpr int CELL_W = 8, CELL_H = 16, COLS = 80, ROWS = 25;
    using Pattern = std::array<uint8_t, CELL_H>; // one byte per pixel row, bit 7 leftmost

    // Learns the glyphs from a screenshot of GLYPHS.COM. false when the screen is not that one.
    bool learn(const Pixels &p, std::string &error);
    bool save(const std::string &path) const;
    bool load(const std::string &path);
    bool empty() const { return codes_.empty(); }

    // The screen as a snapshot: code page 437 characters, PC colours; a cell that matches no
    // glyph (the cursor over a character, for one) shows as U+FFFD. The cursor is not known.
    e2e::Snapshot read(const Pixels &p) const;

  private:
    std::map<Pattern, uint8_t> codes_; // glyph shape to the character code drawn with it
};

} // namespace dosbox
