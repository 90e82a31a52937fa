// The terminal machine: its terminal (parser and screen) behind con_out, the cell screen under
// the layer's bit-plane scroll, and the serial chip under the layer's port operations.
#include "layer/layer.h"
#include "layer/machine.h"
#include "platform/bus/bus.h"
#include "platform/host/cp437.h"
#include "platform/host/screen.h"
#include "platform/term_machine/serial_chip.h"
#include "platform/term_machine/term_machine.h"
#include "term/term.h"
#include "tests/editions/term/term_fakes.h"

#include "common/app.h"

#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

using tfake::bytes;
using tfake::text;

namespace {

// Returned by reference, so each call sees the machine as it is now, after whatever was pushed
// before.
term::Screen &screen() {
    return term::machine().screen;
}

// Decodes the notation with tfake::bytes, then feeds con_out one byte at a time, so an escape
// sequence is parsed across many calls as in real use.
void push(const std::string &notation) {
    for (unsigned char b : bytes(notation))
        con_out(b);
}

// Trailing blanks are cut. On a blank row find_last_not_of gives npos, which wraps to 0 after the
// + 1, so the result is "". A blank written at the end of a row therefore can't be told from an
// untouched one.
std::string row_text(int row) {
    std::string s;
    for (const term::Cell &c : screen().cells[row])
        s += char(c.ch);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

// Flags are named only when set, so an expected "A fg7 bg0" also demands that reverse and graphics
// are off. A blank is spelled "SP" to stay visible in failure messages.
std::string cell_text(int row, int col) {
    const term::Cell &c = screen().cells[row][col];
    std::string s = c.ch == ' ' ? "SP" : std::string(1, char(c.ch));
    s += " fg" + std::to_string(c.fg) + " bg" + std::to_string(c.bg);
    if (c.reverse) s += " rev";
    if (c.graphics) s += " gfx";
    return s;
}

// Counted by the callback that SetUp installs on the parser, and zeroed there, since it outlives
// each machine.
int bells = 0;

// What a query of the terminal's state shows: "cursor", "row N", "cell R,C", "shape", "keys",
// "bells".
std::string state(const std::string &query) {
    std::istringstream in(query);
    std::string what;
    in >> what;
    if (what == "cursor") return std::to_string(screen().row) + "," + std::to_string(screen().col);
    if (what == "row") {
        int r;
        in >> r;
        return row_text(r);
    }
    if (what == "cell") {
        int r, c;
        // Takes up the comma between row and column, which the integer reads would stop at.
        char comma;
        in >> r >> comma >> c;
        return cell_text(r, c);
    }
    if (what == "shape") {
        switch (screen().cursor_shape()) {
        case term::Shape::Hidden: return "hidden";
        case term::Shape::Block: return "block";
        default: return "underline";
        }
    }
    // The machine's queued key bytes, put back into notation, so that the answer to ESC Z reads
    // "ESC / K".
    if (what == "keys") {
        std::string k(term::machine().keys.bytes().begin(), term::machine().keys.bytes().end());
        return text(k);
    }
    if (what == "bells") return std::to_string(bells);
    // A misspelt query ends here and fails its case, because no table entry expects "?".
    return "?";
}

// Gives each test a freshly powered terminal. The tables also call SetUp() themselves before each
// case, so it must work on a machine that is already in use and leave nothing of the last case
// behind.
class TermMachine : public ::testing::Test {
  protected:
    // power_up renews the machine, but graphics_on and con_column belong to the layer and must be
    // reset to match. With a stale graphics_on the layer would hold a wrong idea of the terminal's
    // mode.
    void SetUp() override {
        tfake::reset();
        bus::unmap_all();
        term::power_up();
        graphics_on = 0; // the layer's view of the fresh terminal
        con_column = 0;
        bells = 0;
        term::machine().parser.on_bell = [] { bells++; };
        term::machine().answers_identify = true;
    }
};

// ---- the terminal ----

struct PushCase {
    const char *push;
    const char *query;
    std::string expect;
};

// ESC Y takes row and column as bytes offset by 32: '8' is 56, so row 24, and '(' is 40, so column
// 8. The row is held within the screen ('9' would be 25 and gives 24; byte 20 gives 0), but the
// column may pass the edge: byte 200 gives 168. ESC m takes two digits, foreground then
// background, whose bits 1 and 2 change places in the cell: 4 is stored as 2 and 2 as 4, while 0,
// 1, 6 and 7 stay as they are.
const PushCase push_cases[] = {
    {"ESC Y 8 (", "cursor", "24,8"},
    {"ESC Y # % A B", "row 3", "     AB"},
    {"ESC Y # % A B", "cursor", "3,7"},
    {"ESC Y 9 SP", "cursor", "24,0"},
    {"ESC Y <20> SP", "cursor", "0,0"},
    {"ESC Y SP <200>", "cursor", "0,168"},
    {"ESC ESC Y SP !", "cursor", "0,1"},
    // the right edge: nothing is drawn past column 79, with or without wrap
    {"ESC w ESC Y SP n X Y Z", "row 0", std::string(78, ' ') + "XY"},
    {"ESC w ESC Y SP n X Y Z", "cursor", "0,81"},
    {"ESC w ESC Y SP n X Y Z", "row 1", ""},
    {"ESC w ESC Y SP o X Y CR Z", "cell 0,0", "Z fg7 bg0"},
    {"ESC Y SP o X Y", "row 1", "Y"},
    {"ESC Y SP o X Y", "cursor", "1,1"},
    {"ESC w ESC Y SP u A", "row 0", ""},
    // control bytes
    {"A B BS BS BS", "cursor", "0,0"},
    {"TAB", "cursor", "0,8"},
    {"ESC Y SP ( TAB", "cursor", "0,16"},
    {"ESC Y SP - TAB", "cursor", "0,16"},
    {"A B CR", "cursor", "0,0"},
    {"ESC Y % % LF", "cursor", "6,5"},
    {"ESC Y 8 SP X LF", "row 23", "X"},
    {"ESC Y 8 SP X LF", "row 24", ""},
    {"ESC Y 8 SP X LF", "cursor", "24,1"},
    {"BEL BEL", "bells", "2"},
    {"BEL", "cursor", "0,0"},
    {"A <0> <5> <12> <27> <27> <127> B", "row 0", "AB"},
    {"X ESC ? Y", "row 0", "XY"},
    // erasing
    {"A B C D E F ESC Y SP \" ESC K", "row 0", "AB"},
    {"A B C D E F ESC Y SP \" ESC o", "row 0", "   DEF"},
    {"A B C D E F ESC Y SP \" ESC o", "cursor", "0,2"},
    {"ESC m 0 7 ESC Y ! SP ESC K", "cell 1,79", "SP fg0 bg7"},
    {"ESC Y SP u A ESC o", "row 0", ""},
    {"A ESC Y % % ESC H ESC E", "row 0", ""},
    {"A ESC Y % % ESC H ESC E", "cursor", "0,0"},
    {"A ESC Y % % ESC H", "cursor", "0,0"},
    {"A ESC Y % % ESC H", "row 0", "A"},
    // save and restore
    {"ESC Y % % ESC j ESC Y 0 0 ESC k", "cursor", "5,5"},
    {"ESC Y % % ESC j A B ESC k C", "row 5", "     CB"},
    // colours, reverse, graphics
    {"ESC m 0 7 A", "cell 0,0", "A fg0 bg7"},
    {"ESC m 4 1 A", "cell 0,0", "A fg2 bg1"},
    {"ESC m 2 6 A", "cell 0,0", "A fg4 bg6"},
    {"ESC p A ESC q B", "cell 0,0", "A fg7 bg0 rev"},
    {"ESC p A ESC q B", "cell 0,1", "B fg7 bg0"},
    {"ESC F a ESC G a", "cell 0,0", "a fg7 bg0 gfx"},
    {"ESC F a ESC G a", "cell 0,1", "a fg7 bg0"},
    {"ESC m 0 7 ESC p ESC F ESC z A", "cell 0,0", "A fg7 bg0"},
    // modes
    {"", "shape", "underline"},
    {"ESC x 5", "shape", "hidden"},
    {"ESC x 4", "shape", "block"},
    {"ESC x 4 ESC x 5", "shape", "hidden"},
    {"ESC x 5 ESC x 4 ESC y 5", "shape", "block"},
    {"ESC x 4 ESC y 4", "shape", "underline"},
    {"ESC x 1 ESC x ? ESC y 4", "shape", "underline"},
    // identify
    {"ESC Z", "keys", "ESC / K"},
    {"ESC Z", "row 0", ""},
};

TEST_F(TermMachine, TerminalTable) {
    for (const PushCase &c : push_cases) {
        SCOPED_TRACE(std::string("push ") + c.push + " -> " + c.query);
        // The fixture's own SetUp runs once for the whole table. Without this call the cursor,
        // colours, modes and bell count of one case would leak into the next.
        SetUp();
        push(c.push);
        EXPECT_EQ(state(c.query), c.expect);
    }
}

// The same query that gets "ESC / K" in the table must leave the key queue empty once
// answers_identify is off.
TEST_F(TermMachine, IdentifyGoesUnansweredWithoutADisplay) {
    term::machine().answers_identify = false;
    push("ESC Z");
    EXPECT_TRUE(term::machine().keys.empty());
}

TEST_F(TermMachine, ConsoleOperationsDrawOnTheScreen) {
    con_puts("\033z\033w\033y?\033y4\033x1\002"); // what con_init sends after the answer
    con_clear_screen();
    // The corners and sides come out as letters with the graphics flag: 'f' top left, 'd' bottom
    // right, 'a' along the top and '`' down the side.
    con_frame(0, 0, 3, 79, 2);
    con_goto(1, 2);
    con_putc(CTL_HIGHLIGHT);
    con_puts("Hi");
    con_putc(CTL_NORMAL);
    // The right side would stand in column 85. So the top line still fills column 79 of row 5,
    // while the same column of row 6 stays blank.
    con_frame(5, 70, 7, 85, 1); // cut off at the right edge
    EXPECT_EQ(cell_text(0, 0), "f fg7 bg0 gfx");
    EXPECT_EQ(cell_text(3, 79), "d fg7 bg0 gfx");
    EXPECT_EQ(cell_text(0, 40), "a fg7 bg0 gfx");
    EXPECT_EQ(cell_text(2, 79), "` fg7 bg0 gfx");
    // The highlight is made with swapped colours, not with the reverse flag, which would add "rev"
    // here.
    EXPECT_EQ(cell_text(1, 2), "H fg0 bg7");
    EXPECT_EQ(cell_text(5, 79), "a fg7 bg0 gfx");
    EXPECT_EQ(cell_text(6, 79), "SP fg7 bg0");
    // Had the cut-off bottom line in row 7 wrapped at the edge, its remainder would appear in this
    // row.
    EXPECT_EQ(row_text(8), "");
    // The frame leaves the cursor just inside its top left corner, one row down and two columns
    // right of 5,70.
    EXPECT_EQ(state("cursor"), "6,72");
}

// What the console sends for a code page 437 drawing code shows as that code's shape (double
// lines as single ones); the half and full blocks are shown reversed.
TEST_F(TermMachine, GraphicsCodesShowTheirShapes) {
    const struct {
        int code, looks_like;
        bool reverse;
    } cases[] = {
        {179, 179, false}, {180, 180, false}, {191, 191, false}, {192, 192, false},
        {193, 193, false}, {194, 194, false}, {195, 195, false}, {196, 196, false},
        {197, 197, false}, {217, 217, false}, {218, 218, false}, {222, 222, false},
        {223, 223, false}, {241, 241, false}, {246, 246, false}, {177, 177, false},
        {186, 179, false}, {205, 196, false}, {201, 218, false}, {187, 191, false},
        {200, 192, false}, {188, 217, false}, {185, 180, false}, {204, 195, false},
        {203, 194, false}, {202, 193, false}, {206, 197, false}, {182, 180, false},
        {220, 223, true},  {221, 222, true},
    };
    // Compares glyphs rather than bytes, since the console may send any letter that draws the
    // right shape. Code 186 must look like 179, and 220, the lower half block, like 223, the upper
    // half, with its colours reversed.
    for (auto &c : cases) {
        SCOPED_TRACE(c.code);
        SetUp();
        con_putc(int16_t(c.code));
        const term::Cell &cell = screen().cells[0][0];
        EXPECT_TRUE(cell.graphics);
        EXPECT_EQ(cell.reverse, c.reverse);
        EXPECT_EQ(term::graphics_glyph(cell.ch), host::cp437_to_unicode(uint8_t(c.looks_like)));
    }
    SetUp();
    con_putc(219); // the full block: a reversed blank
    EXPECT_EQ(cell_text(0, 0), "SP fg7 bg0 rev gfx");
}

// ---- the keyboard ----

// Host keys, the machine's key byte, and the code con_getkey makes of it: the PC edition's
// codes for the keys both have.
TEST_F(TermMachine, KeysBecomeMachineBytes) {
    using host::Key;
    // A byte of -1 marks a key the machine has no code for; its code column is not used. The layer
    // swaps 13 and 10, so Enter arrives as 10 and Ctrl+Enter as 13. F1 is the odd one among the
    // function keys: byte 149 becomes 151, which puts it right before F2 at 152. Shifted function
    // keys are 64 higher, F1 counting as 151: 151 + 64 = 215 and 160 + 64 = 224.
    const struct {
        host::KeyEvent key;
        int byte, code;
    } cases[] = {
        {{Key::Byte, 'a', 0}, 'a', 'a'},
        {{Key::Byte, 13, 0}, 13, 10},
        {{Key::Byte, 13, host::MOD_CTRL}, 10, 13},
        {{Key::Byte, 10, 0}, 10, 13},
        {{Key::Byte, 127, 0}, 8, 8},
        {{Key::Byte, 8, 0}, 228, 127},
        {{Key::Byte, 127, host::MOD_CTRL}, 228, 127},
        {{Key::Byte, 'c', host::MOD_CTRL}, 3, 3},
        {{Key::Byte, 27, 0}, 27, 27},
        {{Key::Byte, 'x', host::MOD_ALT}, -1, 0},
        {{Key::Byte, 130, 0}, -1, 0},
        {{Key::Delete, 0, 0}, 127, 8},
        {{Key::F1, 0, 0}, 149, 151},
        {{Key::F2, 0, 0}, 152, 152},
        {{Key::F10, 0, 0}, 160, 160},
        {{Key::F12, 0, 0}, 162, 162},
        {{Key::F1, 0, host::MOD_SHIFT}, 215, 215},
        {{Key::F10, 0, host::MOD_SHIFT}, 224, 224},
        {{Key::F12, 0, host::MOD_SHIFT}, 226, 226},
        {{Key::Up, 0, 0}, 165, 165},
        {{Key::Down, 0, 0}, 166, 166},
        {{Key::Right, 0, 0}, 167, 167},
        {{Key::Left, 0, 0}, 168, 168},
        {{Key::Home, 0, 0}, 169, 169},
        {{Key::End, 0, 0}, 233, 233},
        {{Key::PageUp, 0, 0}, 229, 229},
        {{Key::PageDown, 0, 0}, 230, 230},
        {{Key::Insert, 0, 0}, 163, 163},
        {{Key::BackTab, 0, host::MOD_SHIFT}, 250, 250},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.byte);
        // An ASSERT, because a wrong byte would make the con_getkey check below meaningless.
        ASSERT_EQ(term::key_byte(c.key), c.byte);
        if (c.byte < 0) continue;
        // The byte goes in through the fake's key queue, so this half tests con_getkey's
        // translation apart from key_byte.
        tfake::keys.push_back(c.byte);
        EXPECT_EQ(con_getkey(), c.code);
    }
}

// ---- the bit-plane scroll on the cell screen ----

// Every cell gets a character of its own; rows 5 and 6 also carry colours, reverse video and
// graphics, which must travel with the characters.
void draw_pattern() {
    // Each row is addressed afresh with ESC Y, so it doesn't depend on where the row before left
    // the cursor.
    for (int r = 0; r < 25; r++) {
        std::string line = "\033Y" + std::string(1, char(r + 32)) + " ";
        if (r == 5) line += "\033m07";
        if (r == 6) line += "\033p\033F";
        // The values run from 33 to 122, so no cell is blank and none holds a control byte. One
        // row down shifts the sequence by 7, so two rows never agree in the same column and a
        // wrong source row shows up. Row 5, column 3 gives 33 + 38 = 71, 'G'.
        for (int c = 0; c < 80; c++)
            line += char(33 + (r * 7 + c) % 90);
        // Back to normal colours, no reverse and no graphics, so that the marks of rows 5 and 6
        // don't run on into the rows below.
        line += "\033m70\033q\033G";
        for (unsigned char b : line)
            con_out(b);
    }
}

// Holds the arguments beside the effect they should have, so the checking loop needs no clipping
// rules of its own.
struct ScrollCase {
    int16_t top, left, bottom, right, lines; // as called
    int t, l, b, r, n;                       // the rectangle and count after clipping
};

// Only the low byte of a coordinate counts: 0x112 is row 18 and 0x14B column 75. Bottom and right
// are held to 24 and 79, then top and left are pulled back to them if they lie beyond: 10,70 to
// 5,60 becomes the single cell 5,60, and a top of -1, read as 255, becomes 10. A count of 0, or
// one larger than the window, becomes its full height, here 18 - 5 + 1 = 14, which blanks it.
const ScrollCase scroll_cases[] = {
    {5, 5, 18, 75, 1, 5, 5, 18, 75, 1},
    {5, 5, 18, 75, -1, 5, 5, 18, 75, -1},
    {5, 5, 18, 75, 3, 5, 5, 18, 75, 3},
    {5, 5, 18, 75, -3, 5, 5, 18, 75, -3},
    {5, 5, 18, 75, 0, 5, 5, 18, 75, 14},
    {5, 5, 18, 75, 14, 5, 5, 18, 75, 14},
    {5, 5, 18, 75, -200, 5, 5, 18, 75, -14},
    {20, 0, 30, 100, 1, 20, 0, 24, 79, 1},
    {10, 70, 5, 60, 1, 5, 60, 5, 60, 1},
    {0, 0, 24, 79, 1, 0, 0, 24, 79, 1},
    {0x105, 0x203, 0x112, 0x14B, 1, 5, 3, 18, 75, 1},
    {-1, 0, 10, 79, 1, 10, 0, 10, 79, 1},
};

TEST_F(TermMachine, ScrollMovesAndFillsCells) {
    for (const ScrollCase &c : scroll_cases) {
        SCOPED_TRACE(std::to_string(c.top) + "," + std::to_string(c.left) + "," +
                     std::to_string(c.bottom) + "," + std::to_string(c.right) + "," +
                     std::to_string(c.lines));
        SetUp();
        draw_pattern();
        // Puts the cursor at 8,8, which the scroll must not move, and sets colours 0 on 7. Unlike
        // ESC K, which erases in the current colours, the scroll must fill with normal blanks, so
        // a fill in these colours would fail.
        push("ESC Y ( ( ESC m 0 7");
        static term::Cell before[25][80];
        memcpy(before, screen().cells, sizeof before);
        con_scroll_box(c.top, c.left, c.bottom, c.right, c.lines);
        term::refresh();
        EXPECT_EQ(io_in(VIDEO_CONTROL_PORT), 0x78);
        EXPECT_EQ(state("cursor"), "8,8");
        int errors = 0;
        for (int r = 0; r < 25; r++) {
            for (int col = 0; col < 80; col++) {
                term::Cell expect = before[r][col];
                if (r >= c.t && r <= c.b && col >= c.l && col <= c.r) {
                    // A positive count moves text up. With rows 5 to 18 and n = 1, row 5 takes row
                    // 6, and row 18 would take row 19, which lies outside the window, so it turns
                    // blank. With n = -1 it is row 5 that turns blank.
                    int src = r + c.n;
                    if (src >= c.t && src <= c.b && c.n != 0)
                        expect = before[src][col];
                    else
                        expect = term::Cell{}; // blank, normal background
                }
                // The count rises only on a mismatch, as && stops before it otherwise. At most
                // five cells are reported per case, where a bad scroll could spoil all 2000.
                if (!(screen().cells[r][col] == expect) && errors++ < 5)
                    ADD_FAILURE() << "cell " << r << "," << col << ": " << cell_text(r, col);
            }
        }
        // Text written after the scroll lands on the moved screen.
        push("ESC Y % % Z");
        // '%' is 37, so the Z belongs in row 5, column 5.
        EXPECT_EQ(screen().cells[5][5].ch, 'Z');
    }
}

TEST_F(TermMachine, ScrollTouchesOnlyTheRectanglesScanLines) {
    uint8_t *mem = bus::memory();
    auto at = [&](int plane, int row, int line, int col) -> uint8_t & {
        return mem[0xC0000 + plane * 0x10000 + row * 2048 + line * 128 + col];
    };
    for (int p = 0; p < 3; p++)
        for (int r = 0; r < 25; r++)
            for (int k = 11; k < 16; k++)
                for (int col = 0; col < 128; col++)
                    at(p, r, k, col) = 0x5C;
    // Three planes of 64 KB, static to keep them off the stack.
    static uint8_t before[0x30000];
    memcpy(before, mem + 0xC0000, sizeof before);
    con_scroll_box(5, 5, 18, 75, 1);
    for (int p = 0; p < 3; p++) {
        for (int r = 0; r < 25; r++) {
            for (int k = 0; k < 16; k++) {
                for (int col = 0; col < 128; col++) {
                    uint8_t expect = before[p * 0x10000 + r * 2048 + k * 128 + col];
                    // All the limits are inclusive, apart from the line: the window is rows 5 to
                    // 18 and columns 5 to 75. Rows 5 to 17 expect the row below, row 18 expects
                    // zeros, and any other byte its old value.
                    bool inside = r >= 5 && r <= 18 && col >= 5 && col <= 75 && k < 11;
                    if (inside && r < 18)
                        expect = before[p * 0x10000 + (r + 1) * 2048 + k * 128 + col];
                    if (inside && r == 18) expect = 0x00;
                    // Stops at the first wrong byte; the loops visit 153600 of them.
                    ASSERT_EQ(at(p, r, k, col), expect)
                        << "plane " << p << " row " << r << " line " << k << " col " << col;
                }
            }
        }
    }
}

// ---- the serial chip ----

// What a fake line received and will deliver, kept by the test.
struct LineState {
    std::deque<std::pair<int, uint8_t>> rx; // byte, line errors
    std::vector<uint8_t> tx;
    bool writable = true;
    uint32_t speed = 0;
    bool dtr = false, rts = false;
};

// The port owns its line, so the test reaches it only through the LineState it passed in, which
// must outlive the line.
class FakeLine : public host::SerialLine {
  public:
    explicit FakeLine(LineState &state) : s(state) {}
    bool read_byte(uint8_t *byte, uint8_t *errors) override {
        // With nothing queued the two outputs are left as they were; the caller has to go by the
        // return value.
        if (s.rx.empty()) return false;
        *byte = uint8_t(s.rx.front().first);
        *errors = s.rx.front().second;
        s.rx.pop_front();
        return true;
    }
    size_t write(const uint8_t *data, size_t n) override {
        // A refusing line takes nothing at all, and a willing one takes everything, so partial
        // writes don't occur here.
        if (!s.writable) return 0;
        s.tx.insert(s.tx.end(), data, data + n);
        return n;
    }
    bool can_write() override { return s.writable; }
    void set_speed(uint32_t bps) override { s.speed = bps; }
    void set_modem(bool d, bool r) override { s.dtr = d, s.rts = r; }
    int wait_fd(short &) override { return -1; }

  private:
    LineState &s;
};

// The chip at 0xE8 on a port of the host over a fake line; `line` is the port's.
class TermChip : public TermMachine {
  protected:
    void SetUp() override {
        TermMachine::SetUp();
        port.reset(); // what the last one gathered goes to the last case's line
        line = LineState{};
        port = std::make_unique<host::LinePort>(std::make_unique<FakeLine>(line), 50);
        term::machine().chips[0].attach(port.get());
    }
    // The chip holds a plain pointer to the port, so it is detached before the port is destroyed.
    void TearDown() override {
        term::machine().chips[0].attach(nullptr);
        port.reset();
    }
    // "out 3 15; in 1" on the chip at 0xE8 -> the values read, as hex.
    std::string run(const std::string &ops) {
        // Numbers are hex and offsets count from 0xE8, so "out 3 15" writes 0x15 to port 0xEB. Any
        // word but "out" counts as a read, and its missing value is not used.
        std::istringstream in(ops);
        std::string op, result;
        while (std::getline(in, op, ';')) {
            std::istringstream one(op);
            std::string dir;
            unsigned off = 0, value = 0;
            one >> dir >> std::hex >> off >> value;
            if (dir == "out") {
                io_out(uint16_t(0xE8 + off), uint8_t(value));
            } else {
                char buf[4];
                snprintf(buf, sizeof buf, "%02X", io_in(uint16_t(0xE8 + off)));
                result += result.empty() ? "" : " ";
                result += buf;
            }
        }
        return result;
    }
    // Declared before the port so that it is destroyed after it, since the port's line still
    // refers to it.
    LineState line;
    std::unique_ptr<host::LinePort> port;
};

// Offset 0 is data, 1 status, 2 mode and 3 command. In the status, 01 is transmitter ready, 02 a
// byte waiting, 10 overrun and 20 framing: 23 is a ready transmitter with a badly framed byte
// waiting. Command 15 also clears the error flags but leaves the byte, hence 23 then 03; command
// 05 leaves the flags alone.
TEST_F(TermChip, RegisterTable) {
    const struct {
        const char *name;
        std::vector<std::pair<int, uint8_t>> rx;
        bool writable;
        const char *ops;
        const char *reads;
        const char *tx;
    } cases[] = {
        {"reset chip takes nothing", {{'A', 0}}, true, "in 1", "00", ""},
        {"transmitter ready", {}, true, "out 3 15; in 1", "01", ""},
        {"line full: ready until the line refuses what was sent",
         {},
         false,
         "out 3 15; out 0 5A; in 1; in 1; in 1; in 1",
         "01 01 01 00",
         ""},
        {"a byte arrives", {{'A', 0}}, true, "out 3 15; in 1; in 1; in 0; in 1", "03 03 41 01", ""},
        {"send", {}, true, "out 3 15; out 0 5A; out 0 A5", "", "5A A5"},
        {"loopback", {{'A', 0}}, true, "out 3 B7; out 0 5A; in 1; in 0; in 1", "03 5A 01", ""},
        {"loopback off", {}, true, "out 3 B7; out 3 15; out 0 5A; in 1", "01", "5A"},
        {"loopback overrun",
         {},
         true,
         "out 3 B7; out 0 01; out 0 02; in 1; in 0; out 3 B7; in 1",
         "13 02 01",
         ""},
        {"framing error",
         {{'B', host::LINE_FRAMING}},
         true,
         "out 3 15; in 1; in 1; out 3 15; in 1; in 0",
         "23 23 03 42",
         ""},
        {"parity shows as framing", {{'B', host::LINE_PARITY}}, true, "out 3 15; in 1", "23", ""},
        {"overrun from the line", {{'C', host::LINE_OVERRUN}}, true, "out 3 15; in 1", "13", ""},
        {"error flags wait for a reset",
         {{'B', host::LINE_FRAMING}},
         true,
         "out 3 15; in 1; in 0; in 1; out 3 05; in 1; out 3 15; in 1",
         "23 42 21 21 01",
         ""},
        {"mode pair reads back", {}, true, "out 2 4E; out 2 FD; in 2; in 2", "4E FD", ""},
        {"command restarts the pair",
         {},
         true,
         "out 2 4E; out 3 15; out 2 4D; out 3 15; in 2",
         "4D",
         ""},
        {"disabled transmitter drops", {}, true, "out 3 04; out 0 5A; in 1", "00", ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Queued after SetUp, which replaces the whole LineState and would throw away anything set
        // earlier.
        for (auto &b : c.rx)
            line.rx.push_back(b);
        line.writable = c.writable;
        EXPECT_EQ(run(c.ops), c.reads);
        port->flush(); // what the host does before a sleep
        std::string tx;
        for (uint8_t b : line.tx) {
            char buf[4];
            snprintf(buf, sizeof buf, "%02X", b);
            tx += tx.empty() ? "" : " ";
            tx += buf;
        }
        EXPECT_EQ(tx, c.tx);
    }
}

TEST_F(TermChip, RateCodesSetTheLineSpeed) {
    const struct {
        uint8_t mode2;
        uint32_t speed;
    } cases[] = {{0xF8, 1200}, {0xFA, 2400},  {0xFC, 4800},
                 {0xFD, 9600}, {0xFE, 19200}, {0xFF, 38400}};
    // The chip isn't reset between cases. The command that ends each round also restarts the mode
    // pair, so the next 4E is again taken as the first mode byte. As no two speeds are equal, one
    // left over from the round before would fail.
    for (auto &c : cases) {
        char ops[48];
        snprintf(ops, sizeof ops, "out 2 4E; out 2 %02X; out 3 15", c.mode2);
        run(ops);
        EXPECT_EQ(line.speed, c.speed) << int(c.mode2);
        EXPECT_TRUE(line.dtr && line.rts);
    }
}

TEST_F(TermChip, EmptyStatusReadsAreIdlePolls) {
    // Both reads find no byte, so the count is 2. It must still be 2 at the end, as a status read
    // that finds a byte, or a data read, is no idle poll.
    run("out 3 15; in 1; in 1");
    EXPECT_EQ(port->idle_polls(), 2u);
    line.rx.push_back({'A', 0});
    short events;
    port->wait_source(events); // the host's sleep, which the byte ends: the line is asked again
    run("in 1; in 0");
    EXPECT_EQ(port->idle_polls(), 2u);
}

// ---- the layer's port operations on the chip ----

TEST_F(TermChip, ReadBlockLeavesTheChecksumInTheChip) {
    port_open();
    // 128 bytes of data and a last one, of value 128, in the place of the checksum. The block read
    // must stop short of it, so that port_get can still fetch it.
    for (int i = 0; i < 129; i++)
        line.rx.push_back({i, 0});
    uint8_t buf[128];
    ASSERT_EQ(port_read_block(128, buf), 0);
    for (int i = 0; i < 128; i++)
        ASSERT_EQ(buf[i], i);
    EXPECT_EQ(port_get(), 128);
    // A block of no bytes succeeds at once, even though nothing is left on the line.
    EXPECT_EQ(port_read_block(0, buf), 0);
}

TEST_F(TermChip, LineErrorsThroughTheLayer) {
    port_open();
    line.rx.push_back({'A', host::LINE_FRAMING});
    // The first status call reports the error and clears it; the second sees an ordinary waiting
    // byte, which can still be read.
    EXPECT_EQ(port_status(), -1);
    EXPECT_EQ(port_status(), 1);
    EXPECT_EQ(port_get(), 'A');

    line.rx.push_back({'B', 0});
    line.rx.push_back({'C', host::LINE_OVERRUN});
    uint8_t buf[4] = {};
    // Four bytes are asked for. The good 'B' is stored, then the flagged 'C' ends the block with
    // -2 and stays unread.
    EXPECT_EQ(port_read_block(4, buf), -2);
    EXPECT_EQ(buf[0], 'B');
    EXPECT_EQ(port_status(), 1); // flags cleared; the flagged byte is still there
    EXPECT_EQ(port_get_wait(), 'C');

    uint64_t before = port->idle_polls();
    // With the line empty port_get gives up after 1000 status polls. The difference is taken
    // because the calls above may have added to the count.
    EXPECT_EQ(port_get(), -1);
    EXPECT_EQ(port->idle_polls() - before, 1000u);
}

TEST_F(TermChip, LoopbackKeepsBytesOffTheLine) {
    port_open();
    port_loopback(1);
    port_put('x');
    EXPECT_EQ(port_get(), 'x');
    port_loopback(0);
    port_put('y');
    // Nothing comes back now that loopback is off, so 'y' went out instead. It is on the line
    // below without a flush by the test, and alone, which shows that 'x' never left the chip.
    EXPECT_EQ(port_get(), -1);
    ASSERT_EQ(line.tx.size(), 1u);
    EXPECT_EQ(line.tx[0], 'y');
}

TEST_F(TermChip, ControlPortWhileOpen) {
    // Starts from a value with bits already set: opening must add 0x30 to them, giving 0x35, and
    // releasing must take only those away again.
    term::machine().control.value = 0x05;
    port_setup();
    port_open();
    EXPECT_EQ(term::machine().control.value, 0x35);
    port_release();
    EXPECT_EQ(term::machine().control.value, 0x05);
}

TEST_F(TermChip, SecondPortUsesTheSecondChip) {
    // Declared ahead of second_port, whose line refers to it until the port is gone.
    LineState second;
    host::LinePort second_port(std::make_unique<FakeLine>(second), 50);
    term::machine().chips[1].attach(&second_port);
    settings.port = 1;
    settings.speed = 5;
    port_open();
    port_put('z');
    second_port.flush();
    // Flushed too, so that a 'z' sent to the wrong port couldn't hide in its buffer when line.tx
    // is checked for being empty.
    port->flush();
    EXPECT_EQ(second.speed, 38400u);
    ASSERT_EQ(second.tx.size(), 1u);
    EXPECT_TRUE(line.tx.empty());
    settings.port = 3; // a PC configuration's COM4 programs the first chip
    port_open();
    port_put('w');
    port->flush();
    ASSERT_EQ(line.tx.size(), 1u);
    // second_port ends with this function, before TearDown runs, so the chip has to let go of it
    // here.
    term::machine().chips[1].attach(nullptr);
}

} // namespace
