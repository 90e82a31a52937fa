// The renderer, read back through libvterm: what the terminal shows must be the grid that was
// presented (characters, colours, cursor), and a present after a small change sends little.
#include "platform/host/screen.h"
#include "platform/host/terminal.h"
#include "tests/platform/host/pty_term.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <csignal>
#include <vector>

using host::Cell;
using host::Cursor;
using host::CursorShape;
using testpty::PtyTerm;

namespace {

// The ANSI palette index a PC colour must show as (PC: blue 1, green 2, red 4, bright 8).
int ansi_of(int pc) {
    return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2) | (pc & 8);
}

struct Grid {
    int rows, cols;
    std::vector<Cell> cells;
    Grid(int r, int c) : rows(r), cols(c), cells(size_t(r * c)) {}
    Cell &at(int r, int c) { return cells[size_t(r * cols + c)]; }
};

// A grid with every colour pair and a mix of code page 437 characters.
Grid sample(int rows, int cols) {
    Grid g(rows, cols);
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++)
            g.at(r, c) = Cell{host::cp437_to_unicode(uint8_t(r * cols + c)), uint8_t(c % 16),
                              uint8_t((r + c / 16) % 16)};
    return g;
}

class ScreenTest : public ::testing::Test {
  protected:
    void TearDown() override {
        term.with_terminal([] { host::terminal_restore(); });
    }
    std::string show(Grid &g, Cursor cursor) {
        return term.with_terminal([&] { host::present(g.cells.data(), g.rows, g.cols, cursor); });
    }
    void start() {
        term.with_terminal([] { ASSERT_TRUE(host::terminal_start()); });
    }
    // Every cell the terminal can show equals the grid.
    void expect_shown(Grid &g, int rows, int cols) {
        for (int r = 0; r < std::min(rows, g.rows); r++)
            for (int c = 0; c < std::min(cols, g.cols); c++) {
                testpty::ShownCell s = term.cell(r, c);
                const Cell &want = g.at(r, c);
                char32_t ch = want.ch;
                ASSERT_EQ(uint32_t(s.ch), uint32_t(ch)) << r << "," << c;
                ASSERT_EQ(s.fg, ansi_of(want.fg)) << r << "," << c;
                ASSERT_EQ(s.bg, ansi_of(want.bg)) << r << "," << c;
            }
    }
    PtyTerm term{25, 80};
};

TEST(CodePage437, SpotChecks) {
    struct {
        uint8_t code;
        char32_t ch;
    } cases[] = {
        {0, U' '},        {1, U'\u263A'},   {3, U'\u2665'},   {13, U'\u266A'},  {31, U'\u25BC'},
        {32, U' '},       {65, U'A'},       {126, U'~'},      {127, U'\u2302'}, {128, U'\u00C7'},
        {155, U'\u00A2'}, {158, U'\u20A7'}, {176, U'\u2591'}, {179, U'\u2502'}, {186, U'\u2551'},
        {191, U'\u2510'}, {196, U'\u2500'}, {197, U'\u253C'}, {201, U'\u2554'}, {205, U'\u2550'},
        {218, U'\u250C'}, {219, U'\u2588'}, {224, U'\u03B1'}, {225, U'\u00DF'}, {227, U'\u03C0'},
        {230, U'\u00B5'}, {236, U'\u221E'}, {249, U'\u2219'}, {250, U'\u00B7'}, {254, U'\u25A0'},
        {255, U'\u00A0'},
    };
    for (auto &c : cases)
        EXPECT_EQ(uint32_t(host::cp437_to_unicode(c.code)), uint32_t(c.ch)) << int(c.code);
    for (int b = 0; b < 256; b++) { // never a control character
        uint32_t u = host::cp437_to_unicode(uint8_t(b));
        EXPECT_TRUE(u >= 0x20 && !(u >= 0x7F && u < 0xA0)) << b;
    }
}

TEST_F(ScreenTest, NothingIsSentBeforeTheTerminalStarts) {
    Grid g = sample(25, 80);
    EXPECT_EQ(show(g, Cursor{}), "");
}

TEST_F(ScreenTest, FirstPresentShowsEveryCellColourAndTheCursor) {
    start();
    Grid g = sample(25, 80);
    show(g, Cursor{3, 7, CursorShape::Underline});
    expect_shown(g, 25, 80);
    EXPECT_TRUE(term.altscreen());
    EXPECT_EQ(term.cursor_row(), 3);
    EXPECT_EQ(term.cursor_col(), 7);
    EXPECT_TRUE(term.cursor_visible());
    EXPECT_EQ(term.cursor_shape(), VTERM_PROP_CURSORSHAPE_UNDERLINE);
}

TEST_F(ScreenTest, OnlyChangedCellsAreSent) {
    start();
    Grid g = sample(25, 80);
    Cursor cursor{0, 0, CursorShape::Underline};
    std::string first = show(g, cursor);
    EXPECT_EQ(show(g, cursor), ""); // nothing changed: nothing sent
    g.at(12, 40) = Cell{U'\u2554', 14, 1};
    std::string second = show(g, cursor);
    EXPECT_LT(second.size(), 40u) << "first present sent " << first.size();
    expect_shown(g, 25, 80);
    g.at(5, 10).ch = U'X';
    g.at(5, 11).ch = U'Y';
    g.at(20, 70).fg = 12;
    show(g, cursor);
    expect_shown(g, 25, 80);
    EXPECT_EQ(term.cursor_row(), 0);
    EXPECT_EQ(term.cursor_col(), 0);
}

TEST_F(ScreenTest, CursorShapes) {
    start();
    Grid g = sample(25, 80);
    show(g, Cursor{1, 1, CursorShape::Block});
    EXPECT_TRUE(term.cursor_visible());
    EXPECT_EQ(term.cursor_shape(), VTERM_PROP_CURSORSHAPE_BLOCK);
    std::string moved = show(g, Cursor{24, 79, CursorShape::Block});
    EXPECT_EQ(moved, "\x1b[25;80H"); // a move alone is one sequence
    show(g, Cursor{24, 79, CursorShape::Hidden});
    EXPECT_FALSE(term.cursor_visible());
    show(g, Cursor{2, 3, CursorShape::Underline});
    EXPECT_TRUE(term.cursor_visible());
    EXPECT_EQ(term.cursor_shape(), VTERM_PROP_CURSORSHAPE_UNDERLINE);
    EXPECT_EQ(term.cursor_row(), 2);
    EXPECT_EQ(term.cursor_col(), 3);
}

TEST_F(ScreenTest, SmallerTerminalShowsTheTopLeftPart) {
    term.resize(20, 60);
    start();
    Grid g = sample(25, 80);
    show(g, Cursor{22, 5, CursorShape::Underline});
    expect_shown(g, 20, 60);             // row 0 stays on top: nothing scrolled
    EXPECT_FALSE(term.cursor_visible()); // the cursor lies outside what can be shown
    show(g, Cursor{19, 59, CursorShape::Underline});
    EXPECT_TRUE(term.cursor_visible());
    EXPECT_EQ(term.cursor_row(), 19);
    EXPECT_EQ(term.cursor_col(), 59);
}

TEST_F(ScreenTest, ResizeRedrawsEverything) {
    term.resize(20, 60);
    start();
    Grid g = sample(25, 80);
    Cursor cursor{1, 1, CursorShape::Underline};
    show(g, cursor);
    term.resize(25, 80);
    term.with_terminal([] { raise(SIGWINCH); });
    std::string redraw = show(g, cursor);
    EXPECT_GT(redraw.size(), 2000u);
    expect_shown(g, 25, 80);
}

TEST_F(ScreenTest, InvalidateRedrawsEverything) {
    start();
    Grid g = sample(25, 80);
    Cursor cursor{1, 1, CursorShape::Underline};
    show(g, cursor);
    term.feed("\x1b[2J\x1b[31mjunk"); // something else drew over it
    host::invalidate();
    show(g, cursor);
    expect_shown(g, 25, 80);
}

TEST_F(ScreenTest, ControlCharactersNeverReachTheTerminal) {
    start();
    Grid g(25, 80);
    g.at(0, 0).ch = U'\x1b';
    g.at(0, 1).ch = U'\x07';
    g.at(0, 2).ch = char32_t(0x9B); // C1 CSI
    g.at(0, 3).ch = char32_t(0xD800);
    g.at(0, 4).ch = U'A';
    std::string sent = show(g, Cursor{0, 0, CursorShape::Hidden});
    EXPECT_EQ(sent.find('\x07'), std::string::npos);
    EXPECT_EQ(term.row_text(0, 0, 5), "    A");
}

TEST_F(ScreenTest, NoticeCoversRow24UntilTakenAway) {
    start();
    Grid g = sample(25, 80);
    Cursor cursor{6, 29, CursorShape::Underline};
    show(g, cursor);
    term.with_terminal([] { host::show_notice("TALLIVER_COM1: a notice"); });
    EXPECT_EQ(term.row_text(24, 0, 80), "TALLIVER_COM1: a notice" + std::string(57, ' '));
    EXPECT_EQ(term.cell(24, 0).fg, ansi_of(15));
    EXPECT_EQ(term.cell(24, 79).bg, ansi_of(4));
    EXPECT_EQ(term.cursor_row(), 6); // the program's cursor stays where it was
    EXPECT_EQ(term.cursor_col(), 29);
    EXPECT_TRUE(term.cursor_visible());
    Grid rows_above = g;
    rows_above.rows = 24;
    expect_shown(rows_above, 24, 80);

    EXPECT_EQ(show(g, cursor), ""); // the picture beneath is unchanged: nothing to send
    g.at(24, 3) = Cell{U'Z', 2, 0}; // the machine writes under the notice
    EXPECT_EQ(show(g, cursor), "");
    term.with_terminal([] { host::show_notice(""); });
    show(g, cursor);
    expect_shown(g, 25, 80);
}

} // namespace
