// The PC console over emulated video memory, the BIOS data area and a recording video BIOS.
#include "layer/layer.h"
#include "layer/machine.h"
#include "pc/console.h"
#include "tests/editions/pc/pc_fakes.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using pcfake::bios;

// Most tests here start from the 25-row color text screen that SetUp builds. They drive the
// console calls, then judge them by the cells left in far memory, the layer's own position
// variables and the BIOS calls recorded since the last clear.
class PcConsole : public ::testing::Test {
  protected:
    void SetUp() override { start(3, 0); }
    // A fresh machine in the given video mode and BIOS row byte, then con_init.
    void start(uint8_t mode, uint8_t row_byte, uint8_t columns = 80) {
        pcfake::reset();
        bios.mode = mode;
        bios.columns = columns;
        // The row byte has to be in the BIOS data area before con_init runs, because last_row is
        // worked out from it there.
        far_write8(0x0040, 0x0084, row_byte);
        con_init();
        // con_init makes a BIOS call of its own, so the record is emptied here; tests can then
        // count calls from zero.
        pcfake::clear_calls();
    }
    // A cell is two bytes, character (part 0) then attribute (part 1), and a row is fixed at 160
    // bytes: row 2, column 3 is at 2 * 160 + 6 = 326. It therefore fits 80-column modes only,
    // whatever start was given.
    static uint8_t cell(int row, int col, int part = 0, uint16_t seg = 0xB800) {
        return far_read8(seg, uint16_t(row * 160 + 2 * col + part));
    }
};

// A row byte of 0 means no usable value and gives last_row 24; any other value here is taken as
// the last row itself, so 49 means 50 rows. Mode 7 alone among these cases selects segment 0xB000.
TEST_F(PcConsole, InitReadsModeColumnsAndRows) {
    struct Case {
        uint8_t mode, columns, row_byte;
        uint16_t segment;
        int16_t last_col, last_row;
    } cases[] = {
        {3, 80, 0, 0xB800, 79, 24},  {7, 80, 24, 0xB000, 79, 24}, {3, 80, 49, 0xB800, 79, 49},
        {1, 40, 24, 0xB800, 39, 24}, {2, 80, 42, 0xB800, 79, 42},
    };
    for (const Case &c : cases) {
        start(c.mode, c.row_byte, c.columns);
        SCOPED_TRACE(int(c.mode));
        EXPECT_EQ(video_memory, c.segment);
        EXPECT_EQ(last_col, c.last_col);
        EXPECT_EQ(row_bytes, 2 * c.columns);
        EXPECT_EQ(last_row, c.last_row);
        EXPECT_EQ(cur_attr, 0x07);
        EXPECT_EQ(cur_row, 0);
        EXPECT_EQ(cur_col, 0);
    }
}

// Sets the machine up by hand, since start would wipe the 'Z' and the call record before they
// could be checked. The single function 0x0F shows that con_init only asks for the mode and makes
// no scroll or cursor call.
TEST_F(PcConsole, InitLeavesScreenAndCursorAlone) {
    pcfake::reset();
    far_write8(0xB800, 0, 'Z');
    bios.cursor_row = 7;
    con_init();
    EXPECT_EQ(cell(0, 0), 'Z');
    EXPECT_EQ(pcfake::functions(), std::vector<uint8_t>{0x0F});
    EXPECT_EQ(bios.calls[0].al, 0xFF); // AL primed so that "no mode" can be told
    EXPECT_EQ(bios.cursor_row, 7);
}

// EXPECT_EXIT runs con_init in a child process, so its exit does not end the test run; the pattern
// is matched against what the child wrote to stderr.
TEST(PcConsoleDeath, NoVideoModeEndsWithStatusNine) {
    pcfake::reset();
    bios.has_mode = false;
    EXPECT_EXIT(con_init(), ::testing::ExitedWithCode(9), "^Unknown Video Mode\\.$");
}

TEST_F(PcConsole, TextGoesToTheModesSegment) {
    start(7, 0);
    con_goto(0, 0);
    con_putc('A');
    EXPECT_EQ(cell(0, 0, 0, 0xB000), 'A');
    EXPECT_EQ(cell(0, 0, 1, 0xB000), 0x07);
    EXPECT_EQ(cell(0, 0, 0, 0xB800), 0);
    // A second start resets the memory as well, so the 'A' written in mode 7 cannot disturb the
    // checks on 0xB000 below.
    start(3, 0);
    con_goto(2, 3);
    con_putc('B');
    EXPECT_EQ(far_read8(0xB800, 2 * 160 + 6), 'B');
    EXPECT_EQ(far_read8(0xB000, 2 * 160 + 6), 0);
}

// put_raw from a position: where the position ends, and what the cell there holds afterwards.
struct RawCase {
    // Columns may run past 79: the position keeps counting there although nothing is stored.
    int16_t row, col;
    uint8_t byte;
    int16_t end_row, end_col;
    bool written; // the byte landed at (row, col)
};

// Tabs go to the next multiple of 8, even from one: 13 goes to 16, and 16 to 24. Backspace stops
// at column 0, carriage return keeps the row and line feed keeps the column. The remaining control
// bytes move nothing and leave no character.
TEST_F(PcConsole, PutRawTable) {
    const RawCase cases[] = {
        {0, 79, 'A', 0, 80, true}, {0, 80, 'A', 0, 81, false}, {0, 81, 'A', 0, 82, false},
        {0, 0, 255, 0, 1, true},   {0, 5, 32, 0, 6, true},     {3, 0, 9, 3, 8, false},
        {3, 8, 9, 3, 16, false},   {3, 13, 9, 3, 16, false},   {3, 16, 9, 3, 24, false},
        {3, 0, 8, 3, 0, false},    {3, 5, 8, 3, 4, false},     {3, 85, 8, 3, 84, false},
        {3, 40, 13, 3, 0, false},  {3, 40, 10, 4, 40, false},  {23, 7, 10, 24, 7, false},
        {3, 40, 0, 3, 40, false},  {3, 40, 5, 3, 40, false},   {3, 40, 6, 3, 40, false},
        {3, 40, 11, 3, 40, false}, {3, 40, 12, 3, 40, false},  {3, 40, 14, 3, 40, false},
        {3, 40, 27, 3, 40, false}, {3, 40, 31, 3, 40, false},  {3, 40, 1, 3, 40, false},
        {3, 40, 4, 3, 40, false},
    };
    for (const RawCase &c : cases) {
        // Some cases send attribute bytes (1 and 4), which can change cur_attr, so each case needs
        // a fresh console for the 0x07 check to hold.
        SetUp();
        SCOPED_TRACE(testing::Message() << c.row << "," << c.col << " byte " << int(c.byte));
        for (int r = 0; r < 25; r++)
            for (int col = 0; col < 80; col++)
                far_write8(0xB800, uint16_t(r * 160 + 2 * col), '.');
        // The position is set directly, not with con_goto, which would add BIOS calls to the
        // record that must stay empty.
        cur_row = c.row;
        cur_col = c.col;
        put_raw(c.byte);
        EXPECT_EQ(cur_row, c.end_row);
        EXPECT_EQ(cur_col, c.end_col);
        // Column 80 and beyond have no cell in this row: the offset for (0, 80) is 160, which is
        // already (1, 0).
        if (c.col < 80) {
            EXPECT_EQ(cell(c.row, c.col), c.written ? c.byte : '.');
        }
        if (c.written) {
            EXPECT_EQ(cell(c.row, c.col, 1), 0x07);
        }
        // Nothing past the edge: the next row's first cell is untouched.
        EXPECT_EQ(cell(c.row + 1 > 24 ? 0 : c.row + 1, 0), '.');
        EXPECT_TRUE(bios.calls.empty()); // put_raw never moves the visible cursor
    }
}

// The attribute bytes take up no cell, so the five letters land side by side in columns 1 to 5.
// Bytes 1 and 3 both lead to 0x70, bytes 2 and 4 both back to 0x07.
TEST_F(PcConsole, AttributeBytesSelectTheTable) {
    con_goto(1, 1);
    con_puts("a\001b\002c\003d\004e");
    const uint8_t expect[][2] = {{'a', 0x07}, {'b', 0x70}, {'c', 0x07}, {'d', 0x70}, {'e', 0x07}};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(cell(1, 1 + i), expect[i][0]);
        EXPECT_EQ(cell(1, 1 + i, 1), expect[i][1]);
    }
    con_restore();
    EXPECT_EQ(cur_attr, 0x07);
}

TEST_F(PcConsole, BellGoesThroughTheTeletype) {
    put_raw(7);
    ASSERT_EQ(bios.calls.size(), 1u);
    EXPECT_EQ(bios.calls[0].ah, 0x0E);
    EXPECT_EQ(bios.calls[0].al, 7);
    EXPECT_EQ(bios.calls[0].bl, 0);
    EXPECT_EQ(cur_col, 0);
}

TEST_F(PcConsole, LineFeedOnTheLastRowScrollsTheWholeScreen) {
    for (uint8_t row_byte : {uint8_t(0), uint8_t(49)}) {
        start(3, row_byte);
        // Mirrors the rule of con_init that a row byte of 0 stands for a last row of 24.
        int16_t last = row_byte ? row_byte : 24;
        cur_row = int16_t(last - 1);
        cur_col = 12;
        put_raw(10); // not yet the last row: no scroll
        EXPECT_TRUE(bios.calls.empty());
        put_raw(10);
        ASSERT_EQ(bios.calls.size(), 1u);
        const pcfake::BiosCall &c = bios.calls[0];
        EXPECT_EQ(c.ah, 0x06);
        EXPECT_EQ(c.al, 1);
        EXPECT_EQ(c.ch, 0);
        EXPECT_EQ(c.cl, 0);
        EXPECT_EQ(c.dh, last);
        EXPECT_EQ(c.dl, 79);
        EXPECT_EQ(c.bh, 0x07);
        EXPECT_EQ(cur_row, last);
        EXPECT_EQ(cur_col, 12);
    }
}

// The sign of the count picks the BIOS function, 0x06 for up and 0x07 for down, and AL gets its
// magnitude, so -3 becomes 0x07 with 3. A count of 0 goes out as 0x06 with AL 0, which the BIOS
// takes as blanking the whole window.
TEST_F(PcConsole, ScrollBoxDirections) {
    con_scroll_box(5, 5, 18, 75, 1);
    con_scroll_box(5, 5, 18, 75, -3);
    con_scroll_box(2, 3, 4, 5, 0);
    ASSERT_EQ(bios.calls.size(), 3u);
    EXPECT_EQ(bios.calls[0].ah, 0x06);
    EXPECT_EQ(bios.calls[0].al, 1);
    EXPECT_EQ(bios.calls[0].ch, 5);
    EXPECT_EQ(bios.calls[0].cl, 5);
    EXPECT_EQ(bios.calls[0].dh, 18);
    EXPECT_EQ(bios.calls[0].dl, 75);
    EXPECT_EQ(bios.calls[1].ah, 0x07);
    EXPECT_EQ(bios.calls[1].al, 3);
    EXPECT_EQ(bios.calls[2].ah, 0x06);
    EXPECT_EQ(bios.calls[2].al, 0);
}

TEST_F(PcConsole, CursorCallsAskForTheActivePageFirst) {
    bios.page = 2;
    con_goto(4, 9);
    EXPECT_EQ(pcfake::functions(), (std::vector<uint8_t>{0x0F, 0x02}));
    EXPECT_EQ(bios.calls[1].bh, 2);
    EXPECT_EQ(bios.calls[1].dh, 4);
    EXPECT_EQ(bios.calls[1].dl, 9);
    bios.page = 1; // read again, not remembered
    pcfake::clear_calls();
    // Function 0x03 only reads the cursor, where con_goto sets it with 0x02, but it needs the
    // active page in BH just the same.
    con_puts_stay("x");
    EXPECT_EQ(pcfake::functions(), (std::vector<uint8_t>{0x0F, 0x03}));
    EXPECT_EQ(bios.calls[1].bh, 1);
}

// Three characters cost one page query and one cursor move, made after the last of them; moving
// per character would show up as further calls.
TEST_F(PcConsole, StringsMoveTheVisibleCursorOnce) {
    con_goto(2, 10);
    pcfake::clear_calls();
    con_puts("abc");
    EXPECT_EQ(pcfake::functions(), (std::vector<uint8_t>{0x0F, 0x02}));
    EXPECT_EQ(bios.cursor_row, 2);
    EXPECT_EQ(bios.cursor_col, 13);
    pcfake::clear_calls();
    con_putc('d');
    EXPECT_EQ(pcfake::functions(), (std::vector<uint8_t>{0x0F, 0x02}));
    EXPECT_EQ(bios.cursor_col, 14);
}

TEST_F(PcConsole, PutsStayKeepsPositionAndCursor) {
    con_goto(3, 10);
    con_goto(8, 8); // the layer's position and the visible cursor both at (8, 8)
    pcfake::clear_calls();
    con_puts_stay("hello");
    EXPECT_EQ(cell(8, 8), 'h');
    EXPECT_EQ(cell(8, 12), 'o');
    EXPECT_EQ(cur_row, 8);
    EXPECT_EQ(cur_col, 8);
    EXPECT_EQ(bios.cursor_col, 8);
    // Byte 2 only selects an attribute, so con_putc stores no character but still puts the visible
    // cursor at the layer's position. That it lands on (8, 8) shows the position did not move
    // along with "hello".
    con_putc(2);
    EXPECT_EQ(bios.cursor_row, 8);
    EXPECT_EQ(bios.cursor_col, 8); // at the text's first character
}

TEST_F(PcConsole, ClearBoxLeavesCursorAndPosition) {
    for (int r = 0; r < 25; r++)
        for (int c = 0; c < 80; c++)
            far_write8(0xB800, uint16_t(r * 160 + 2 * c), '#');
    con_goto(6, 29);
    put_raw(1); // blanks carry cur_attr
    pcfake::clear_calls();
    con_clear_box(16, 20, 21, 60);
    // The loop covers one cell more on every side than the box, so an edge that is off by one in
    // either direction fails.
    for (int r = 15; r <= 22; r++)
        for (int c = 19; c <= 61; c++) {
            bool inside = r >= 16 && r <= 21 && c >= 20 && c <= 60;
            ASSERT_EQ(cell(r, c), inside ? ' ' : '#') << r << "," << c;
            if (inside) {
                ASSERT_EQ(cell(r, c, 1), 0x70);
            }
        }
    EXPECT_EQ(pcfake::functions(), (std::vector<uint8_t>{0x0F, 0x03}));
    EXPECT_EQ(cur_row, 6);
    EXPECT_EQ(cur_col, 29);
    EXPECT_EQ(bios.cursor_row, 6);
    EXPECT_EQ(bios.cursor_col, 29);
    // Unclipped, columns 80 to 90 of row 0 would fall on columns 0 to 10 of row 1.
    con_clear_box(0, 75, 0, 90); // cut at the edge, never into the next row
    EXPECT_EQ(cell(0, 79), ' ');
    EXPECT_EQ(cell(1, 0), '#');
}

TEST_F(PcConsole, ClearScreenBlanksAllRowsAndHomes) {
    start(3, 49);
    // The mark sits in the last of 50 rows, so a clear that assumed 25 rows would leave it
    // standing.
    far_write8(0xB800, 49 * 160, '#');
    con_goto(10, 10);
    con_clear_screen();
    EXPECT_EQ(far_read8(0xB800, 49 * 160), ' ');
    EXPECT_EQ(bios.cursor_row, 0);
    EXPECT_EQ(bios.cursor_col, 0);
    EXPECT_EQ(cur_row, 0);
}

// The numbers are the single-line box characters of code page 437. Only the border is drawn, so
// (1, 1) keeps its 0, and the cursor ends inside the frame at (1, 2).
TEST_F(PcConsole, FrameOnTheHeader) {
    con_frame(0, 0, 3, 79, 1);
    EXPECT_EQ(cell(0, 0), 218);
    EXPECT_EQ(cell(3, 0), 192);
    EXPECT_EQ(cell(0, 79), 191);
    EXPECT_EQ(cell(3, 79), 217);
    for (int c = 1; c <= 78; c++)
        ASSERT_EQ(cell(0, c), 196);
    EXPECT_EQ(cell(1, 0), 179);
    EXPECT_EQ(cell(2, 79), 179);
    EXPECT_EQ(cell(1, 1), 0);
    EXPECT_EQ(bios.cursor_row, 1);
    EXPECT_EQ(bios.cursor_col, 2);
}

// Style 0 hides the cursor through bit 5 of the start line (0x20), 1 is a two-line underline and 2
// a full block; 9 behaves like 2. The bottom line follows the mode: 7 in mode 3, 12 in mode 7.
TEST_F(PcConsole, CursorShapes) {
    struct Case {
        uint8_t mode;
        int16_t style;
        uint8_t top, bottom;
    } cases[] = {
        {3, 0, 0x20, 7},  {3, 1, 6, 7},   {3, 2, 0, 7},  {3, 9, 0, 7},
        {7, 0, 0x20, 12}, {7, 1, 11, 12}, {7, 2, 0, 12},
    };
    for (const Case &c : cases) {
        start(c.mode, 0);
        con_cursor(c.style);
        ASSERT_EQ(bios.calls.size(), 1u);
        EXPECT_EQ(bios.calls[0].ah, 0x01);
        EXPECT_EQ(bios.calls[0].ch, c.top) << int(c.mode) << " " << c.style;
        EXPECT_EQ(bios.calls[0].cl, c.bottom) << int(c.mode) << " " << c.style;
    }
}

// A leading 0 announces an extended key whose scan code is the next byte. Enter and Ctrl+Enter
// come out swapped, 13 as 10 and 10 as 13. Scan codes without a code, including those past the
// table's end such as 148 and 255, give 0.
TEST_F(PcConsole, KeyTranslation) {
    struct Case {
        std::vector<uint8_t> bytes;
        int16_t code;
        const char *key;
    } cases[] = {
        {{13}, 10, "Enter"},
        {{10}, 13, "Ctrl+Enter"},
        {{8}, 8, "Backspace"},
        {{127}, 127, "Ctrl+Bksp"},
        {{27}, 27, "ESC"},
        {{3}, 3, "Ctrl+C"},
        {{'a'}, 'a', "a"},
        {{0, 59}, 151, "F1"},
        {{0, 68}, 160, "F10"},
        {{0, 72}, 165, "Up"},
        {{0, 15}, 250, "Shift+Tab"},
        {{0, 45}, 0, "Alt+X"},
        {{0, 136}, 226, "Shift+F12"},
        {{0, 147}, 0, "scan 147"},
        {{0, 148}, 0, "scan 148"},
        {{0, 255}, 0, "scan 255"},
        {{0, 0}, 0, "scan 0"},
    };
    for (const Case &c : cases) {
        pcfake::keys.assign(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(con_getkey(), c.code) << c.key;
        // Both bytes of an extended key must be consumed even when the result is 0, or the scan
        // code would be read as the next key.
        EXPECT_TRUE(pcfake::keys.empty()) << c.key;
    }
}

TEST_F(PcConsole, ExtendedKeyTable) {
    // scan code ranges and the codes they start at
    struct Range {
        int first, last, code;
    } ranges[] = {
        {15, 15, 250},   {59, 68, 151},   {71, 71, 169},   {72, 72, 165},   {73, 73, 229},
        {75, 75, 168},   {77, 77, 167},   {79, 79, 233},   {80, 80, 166},   {81, 81, 230},
        {82, 82, 163},   {83, 83, 227},   {84, 93, 215},   {115, 115, 232}, {116, 116, 231},
        {117, 117, 241}, {118, 118, 243}, {119, 119, 247}, {132, 132, 249}, {133, 133, 161},
        {134, 134, 162}, {135, 135, 225}, {136, 136, 226},
    };
    // Scan codes in no range stay 0 here, so the comparison also catches stray entries in the
    // table. Within a range codes rise with the scan code: 63 expects 151 + (63 - 59) = 155.
    int expect[148] = {};
    for (const Range &r : ranges)
        for (int s = r.first; s <= r.last; s++)
            expect[s] = r.code + (s - r.first);
    for (int s = 0; s < 148; s++)
        EXPECT_EQ(extended_keys[s], expect[s]) << "scan " << s;
}

} // namespace
