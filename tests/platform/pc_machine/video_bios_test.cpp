// The video BIOS on emulated memory, at register level: "ah=06 al=1 ch=1 cl=1 dh=3 dl=3 bh=1F"
// on a screen whose every row r holds the letter 'A' + r in attribute r, then the rows read
// back as text ("row 1 = BBBCCC...") and attributes.
#include "layer/machine.h"
#include "platform/bus/bus.h"
#include "platform/host/terminal.h"
#include "platform/pc_machine/pc_machine.h"
#include "tests/platform/host/pty_term.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vterm.h>

#include <string>

namespace {

using namespace pc;

uint8_t ch_at(int row, int col) {
    return far_read8(COLOUR_VIDEO_SEG, uint16_t(row * 160 + col * 2));
}
uint8_t attr_at(int row, int col) {
    return far_read8(COLOUR_VIDEO_SEG, uint16_t(row * 160 + col * 2 + 1));
}

// Row r: 'A' + r in attribute r (row 24: 'Y' in 0x18).
void fill_rows() {
    for (int r = 0; r < 25; r++)
        for (int c = 0; c < 80; c++)
            far_write16(COLOUR_VIDEO_SEG, uint16_t(r * 160 + c * 2), uint16_t(r << 8 | ('A' + r)));
}

// The characters of a row between two columns, blanks as '.'.
std::string text(int row, int from = 0, int to = 7) {
    std::string s;
    for (int c = from; c < to; c++)
        s += ch_at(row, c) == ' ' ? '.' : char(ch_at(row, c));
    return s;
}

bios_regs call(uint8_t ah, uint8_t al = 0, uint8_t bh = 0, uint8_t ch = 0, uint8_t cl = 0,
               uint8_t dh = 0, uint8_t dl = 0) {
    bios_regs r{};
    r.ah = ah, r.al = al, r.bh = bh, r.ch = ch, r.cl = cl, r.dh = dh, r.dl = dl;
    int10h(r);
    return r;
}

class VideoBios : public ::testing::Test {
  protected:
    void SetUp() override {
        video_init();
        fill_rows();
    }
};

TEST_F(VideoBios, InitialStateInTheBiosDataArea) {
    EXPECT_EQ(far_read8(0x40, 0x49), 3);       // mode
    EXPECT_EQ(far_read16(0x40, 0x4A), 80);     // columns
    EXPECT_EQ(far_read8(0x40, 0x84), 24);      // rows - 1
    EXPECT_EQ(far_read8(0x40, 0x62), 0);       // active page
    EXPECT_EQ(far_read16(0x40, 0x50), 0);      // cursor of page 0
    EXPECT_EQ(far_read16(0x40, 0x60), 0x0607); // cursor shape: lines 6 to 7
}

TEST_F(VideoBios, CursorPositionAndShape) {
    call(0x02, 0, 0, 0, 0, 5, 10);
    EXPECT_EQ(far_read16(0x40, 0x50), 0x050A);
    bios_regs r = call(0x03);
    EXPECT_EQ(r.dh, 5);
    EXPECT_EQ(r.dl, 10);
    EXPECT_EQ(r.ch, 6);
    EXPECT_EQ(r.cl, 7);
    call(0x02, 0, 1, 0, 0, 7, 8); // page 1 has a cursor of its own
    EXPECT_EQ(far_read16(0x40, 0x52), 0x0708);
    EXPECT_EQ(far_read16(0x40, 0x50), 0x050A);

    struct {
        uint8_t top, bottom;
        host::CursorShape shape;
    } shapes[] = {
        {0x20, 7, host::CursorShape::Hidden}, {6, 7, host::CursorShape::Underline},
        {0, 7, host::CursorShape::Block},     {0x26, 7, host::CursorShape::Hidden},
        {7, 6, host::CursorShape::Hidden},    {11, 12, host::CursorShape::Underline},
        {0, 12, host::CursorShape::Block},
    };
    for (auto &s : shapes) {
        call(0x01, 0, 0, s.top, s.bottom);
        r = call(0x03);
        EXPECT_EQ(r.ch, s.top);
        EXPECT_EQ(r.cl, s.bottom);
        host::Cell cells[25 * 80];
        host::Cursor cursor;
        display_snapshot(cells, 25, 80, cursor);
        EXPECT_EQ(cursor.shape, s.shape) << int(s.top) << "-" << int(s.bottom);
        EXPECT_EQ(cursor.row, 5);
        EXPECT_EQ(cursor.col, 10);
    }
}

struct ScrollCase {
    const char *what;
    uint8_t ah, al, ch, cl, dh, dl;
    const char *rows[5]; // rows 0..4, columns 0..6, after the call
};

TEST_F(VideoBios, ScrollWindow) {
    const ScrollCase cases[] = {
        {"up 1 in 1,1-3,3",
         0x06,
         1,
         1,
         1,
         3,
         3,
         {"AAAAAAA", "BCCCBBB", "CDDDCCC", "D...DDD", "EEEEEEE"}},
        {"up 2 in 1,1-3,3",
         0x06,
         2,
         1,
         1,
         3,
         3,
         {"AAAAAAA", "BDDDBBB", "C...CCC", "D...DDD", "EEEEEEE"}},
        {"up 0 blanks",
         0x06,
         0,
         1,
         1,
         3,
         3,
         {"AAAAAAA", "B...BBB", "C...CCC", "D...DDD", "EEEEEEE"}},
        {"up 9 blanks",
         0x06,
         9,
         1,
         1,
         3,
         3,
         {"AAAAAAA", "B...BBB", "C...CCC", "D...DDD", "EEEEEEE"}},
        {"down 1 in 1,1-3,3",
         0x07,
         1,
         1,
         1,
         3,
         3,
         {"AAAAAAA", "B...BBB", "CBBBCCC", "DCCCDDD", "EEEEEEE"}},
        {"down 2 in 0,0-4,6",
         0x07,
         2,
         0,
         0,
         4,
         6,
         {".......", ".......", "AAAAAAA", "BBBBBBB", "CCCCCCC"}},
        {"down 0 blanks",
         0x07,
         0,
         0,
         2,
         1,
         2,
         {"AA.AAAA", "BB.BBBB", "CCCCCCC", "DDDDDDD", "EEEEEEE"}},
        {"one cell", 0x06, 1, 2, 2, 2, 2, {"AAAAAAA", "BBBBBBB", "CC.CCCC", "DDDDDDD", "EEEEEEE"}},
        {"top below bottom",
         0x06,
         1,
         3,
         1,
         1,
         3,
         {"AAAAAAA", "BBBBBBB", "CCCCCCC", "DDDDDDD", "EEEEEEE"}},
        {"left after right",
         0x06,
         1,
         1,
         3,
         3,
         1,
         {"AAAAAAA", "BBBBBBB", "CCCCCCC", "DDDDDDD", "EEEEEEE"}},
        {"clipped to the screen",
         0x06,
         1,
         0,
         0,
         200,
         250,
         {"BBBBBBB", "CCCCCCC", "DDDDDDD", "EEEEEEE", "FFFFFFF"}},
    };
    for (const ScrollCase &c : cases) {
        SCOPED_TRACE(c.what);
        video_init();
        fill_rows();
        call(c.ah, c.al, 0x1F, c.ch, c.cl, c.dh, c.dl);
        for (int r = 0; r < 5; r++)
            EXPECT_EQ(text(r), c.rows[r]) << "row " << r;
    }
}

TEST_F(VideoBios, ScrollKeepsAttributesAndFillsWithBh) {
    call(0x06, 1, 0x1F, 1, 1, 3, 3);
    EXPECT_EQ(attr_at(1, 1), 2); // moved up from row 2 with its own attribute
    EXPECT_EQ(attr_at(1, 0), 1); // outside the window: untouched
    EXPECT_EQ(attr_at(3, 2), 0x1F);
    EXPECT_EQ(ch_at(3, 2), ' ');
    // Clipped full-screen scroll: the bottom row is new, nothing beyond column 79 is written.
    call(0x06, 1, 0x70, 0, 0, 30, 100);
    EXPECT_EQ(text(24, 0, 80), std::string(80, '.'));
    EXPECT_EQ(attr_at(24, 79), 0x70);
    EXPECT_EQ(ch_at(0, 0), 'B'); // row 1, column 0 lay outside the first window
    EXPECT_EQ(attr_at(0, 0), 1);
    EXPECT_EQ(ch_at(0, 1), 'C');
    EXPECT_EQ(attr_at(0, 1), 2);
    EXPECT_EQ(far_read8(COLOUR_VIDEO_SEG, 25 * 160), 0x20); // page 0 ends at row 24
    EXPECT_EQ(far_read8(COLOUR_VIDEO_SEG, 25 * 160 + 1), 0x07);
}

TEST_F(VideoBios, TeletypeWritesAtTheCursorKeepingTheAttribute) {
    far_write8(COLOUR_VIDEO_SEG, 1, 0x1E);
    call(0x0E, 'x');
    EXPECT_EQ(ch_at(0, 0), 'x');
    EXPECT_EQ(attr_at(0, 0), 0x1E);
    EXPECT_EQ(far_read16(0x40, 0x50), 0x0001);

    struct {
        uint8_t row, col, byte;
        uint16_t after; // cursor word: row high, column low
    } moves[] = {
        {3, 5, 13, 0x0300},   // CR
        {3, 5, 10, 0x0405},   // LF
        {3, 5, 8, 0x0304},    // BS
        {3, 0, 8, 0x0300},    // BS at column 0 stays
        {3, 5, 7, 0x0305},    // BEL: no move, nothing written
        {3, 5, 9, 0x0306},    // tab is a glyph to the BIOS
        {3, 79, 'z', 0x0400}, // wraps after column 79
    };
    for (auto &m : moves) {
        fill_rows();
        call(0x02, 0, 0, 0, 0, m.row, m.col);
        call(0x0E, m.byte);
        EXPECT_EQ(far_read16(0x40, 0x50), m.after) << int(m.byte);
        if (m.byte == 7 || m.byte == 8) {
            EXPECT_EQ(ch_at(m.row, m.col), 'A' + m.row);
        }
    }
}

TEST_F(VideoBios, TeletypeLineFeedOnTheLastRowScrollsTheWholeScreen) {
    call(0x02, 0, 0, 0, 0, 24, 10);
    call(0x0E, 10);
    EXPECT_EQ(far_read16(0x40, 0x50), 0x180A); // row and column kept
    EXPECT_EQ(ch_at(0, 0), 'B');
    EXPECT_EQ(attr_at(0, 0), 1); // attributes move with their characters
    EXPECT_EQ(ch_at(23, 79), 'Y');
    EXPECT_EQ(attr_at(23, 79), 24);
    EXPECT_EQ(text(24, 0, 80), std::string(80, '.'));
    EXPECT_EQ(attr_at(24, 0), 24); // the new line takes the attribute at the cursor
    // Printing in the last cell wraps and scrolls too.
    call(0x02, 0, 0, 0, 0, 24, 79);
    call(0x0E, '!');
    EXPECT_EQ(ch_at(23, 79), '!');
    EXPECT_EQ(far_read16(0x40, 0x50), 0x1800);
}

TEST_F(VideoBios, RowCountComesFromTheBiosDataArea) {
    far_write8(0x40, 0x84, 9); // a ten-row screen
    call(0x02, 0, 0, 0, 0, 9, 0);
    call(0x0E, 10);
    EXPECT_EQ(far_read16(0x40, 0x50), 0x0900);
    EXPECT_EQ(ch_at(8, 0), 'J');
    EXPECT_EQ(ch_at(9, 0), ' ');
    EXPECT_EQ(ch_at(10, 0), 'K'); // below the screen: untouched
}

TEST_F(VideoBios, GetVideoModeWithoutATerminalLeavesAlAlone) {
    int saved = dup(0), null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    bios_regs r = call(0x0F, 0xFF);
    dup2(saved, 0);
    close(saved);
    close(null);
    EXPECT_EQ(r.al, 0xFF);
    EXPECT_FALSE(host::terminal_started());
}

TEST_F(VideoBios, GetVideoModeTakesTheTerminalOver) {
    testpty::PtyTerm term(25, 80);
    bios_regs r{};
    term.with_terminal([&] {
        r = call(0x0F, 0xFF);
        call(0x0E, 'H');
        call(0x0E, 'i');
        display_refresh();
    });
    EXPECT_EQ(r.al, 3);
    EXPECT_EQ(r.ah, 80);
    EXPECT_EQ(r.bh, 0);
    EXPECT_TRUE(term.altscreen());
    EXPECT_EQ(term.row_text(0, 0, 3), "HiA");
    EXPECT_EQ(term.cell(1, 0).ch, U'B');
    EXPECT_EQ(term.cell(1, 0).fg, 4); // attribute 1: blue on black; ANSI blue is 4
    EXPECT_EQ(term.cell(1, 0).bg, 0);
    EXPECT_EQ(term.cursor_row(), 0);
    EXPECT_EQ(term.cursor_col(), 2);
    EXPECT_EQ(term.cursor_shape(), VTERM_PROP_CURSORSHAPE_UNDERLINE);
    term.with_terminal([] { host::terminal_restore(); });
    EXPECT_FALSE(term.altscreen());
}

// A refresh that finds nothing written since the last one skips comparing the page; writes
// through the memory pointer count as much as far writes, and a change to one row leaves the
// others as they were.
TEST_F(VideoBios, RefreshShowsEveryKindOfWriteAfterAQuietOne) {
    testpty::PtyTerm term(25, 80);
    term.with_terminal([&] {
        call(0x0F);
        display_refresh();
        display_refresh(); // nothing written in between
        far_write16(COLOUR_VIDEO_SEG, 2 * 160 + 4, 0x0700 | 'x');
        display_refresh();
        bus::memory()[bus::linear(COLOUR_VIDEO_SEG, 5 * 160 + 6)] = 'y';
        display_refresh();
    });
    EXPECT_EQ(term.row_text(2, 0, 4), "CCxC");
    EXPECT_EQ(term.row_text(5, 0, 5), "FFFyF");
    EXPECT_EQ(term.row_text(4, 0, 3), "EEE");
    term.with_terminal([] { host::terminal_restore(); });
}

TEST(Display, AttributesAndCharacters) {
    video_init();
    struct {
        uint8_t ch, attr;
        char32_t shown;
        uint8_t fg, bg;
    } cases[] = {
        {'A', 0x07, U'A', 7, 0},        {0xC4, 0x70, U'\u2500', 0, 7},
        {0xDB, 0x1E, U'\u2588', 14, 1}, {0, 0x4F, U' ', 15, 4},
        {3, 0xF0, U'\u2665', 0, 7}, // blink bit ignored
        {0xB0, 0x2C, U'\u2591', 12, 2},
    };
    for (int i = 0; i < int(std::size(cases)); i++)
        far_write16(COLOUR_VIDEO_SEG, uint16_t(i * 2), uint16_t(cases[i].attr << 8 | cases[i].ch));
    host::Cell cells[25 * 80];
    host::Cursor cursor;
    display_snapshot(cells, 25, 80, cursor);
    for (int i = 0; i < int(std::size(cases)); i++) {
        EXPECT_EQ(uint32_t(cells[i].ch), uint32_t(cases[i].shown)) << i;
        EXPECT_EQ(cells[i].fg, cases[i].fg) << i;
        EXPECT_EQ(cells[i].bg, cases[i].bg) << i;
    }
}

} // namespace
