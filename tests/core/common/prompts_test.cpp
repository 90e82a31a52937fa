// line_edit, choose_value, the three prompts and the settings dialog.
#include "common/prompts.h"

#include "common/app.h"
#include "layer/layer.h"
#include "tests/core/common/core_test_util.h"

#include <vector>

namespace {

using coretest::cells;
using coretest::CoreTest;

// Keys are numbers rather than text so that extended codes, and a 0 in the middle, can be given.
// The expected screen text includes trailing blanks to show that erased characters are gone.
struct EditCase {
    const char *name;
    int16_t limit;
    std::vector<int> keys;
    int16_t result;
    std::string buffer;
    std::string screen; // row 7 from column 12
    int end_col;        // visible cursor afterwards
};

// Parentheses pick the constructor that makes n copies of key; braces would mean a list of
// elements.
std::vector<int> repeat(int key, int n) {
    return std::vector<int>(size_t(n), key);
}
// The left operand is taken by value, so it can be extended and returned without touching the
// caller's vector.
std::vector<int> operator+(std::vector<int> a, const std::vector<int> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Once the limit is reached, further characters are dropped and the cursor stays put: 57
// characters from column 12 end at 69. After 58 x's, a backspace leaves 56, "y" fills the last
// place and "z" is dropped. ESC returns 0 and empties the buffer but leaves the typed text on the
// screen.
TEST_F(CoreTest, LineEditTable) {
    const std::string x57(57, 'x');
    const EditCase cases[] = {
        {"enter", 57, {'a', 'b', 'c', 10}, 1, "abc", "abc ", 15},
        {"line feed ends too", 57, {'a', 13}, 1, "a", "a ", 13},
        {"empty line", 57, {10}, 1, "", " ", 12},
        {"58th not stored", 57, repeat('x', 58) + std::vector<int>{10}, 1, x57, x57 + " ", 69},
        {"backspace makes room", 57, repeat('x', 58) + std::vector<int>{8, 'y', 'z', 10}, 1,
         std::string(56, 'x') + "y", std::string(56, 'x') + "y ", 69},
        {"backspace and delete", 57, {'a', 'b', 'c', 8, 127, 'd', 10}, 1, "ad", "ad  ", 14},
        {"backspace on empty", 57, {8, 127, 'a', 10}, 1, "a", "a ", 13},
        {"escape keeps the screen text", 57, {'a', 'b', 'c', 27}, 0, "", "abc ", 15},
        {"extended and control keys ignored",
         57,
         {'a', 151, 165, 200, 255, 128, 1, 3, 9, 0, 'b', 10},
         1,
         "ab",
         "ab ",
         14},
        {"limit 27", 27, repeat('q', 30) + std::vector<int>{10}, 1, std::string(27, 'q'),
         std::string(27, 'q') + " ", 39},
        {"printable range", 57, {32, 126, 10}, 1, " ~", " ~ ", 14},
    };
    for (const EditCase &c : cases) {
        SetUp();
        char buffer[64];
        // The fill makes a stray write visible. With limit 57 the text takes indexes 0 to 56 and
        // the terminator 57 at most, so index 58 must still hold '#'. The array has to stay larger
        // than limit + 1 for that check.
        memset(buffer, '#', sizeof buffer);
        // The whole script is queued before the call, so each list of keys must finish the edit by
        // itself.
        for (int k : c.keys)
            fake::push_key(k);
        con_goto(7, 12);
        EXPECT_EQ(line_edit(buffer, c.limit), c.result) << c.name;
        EXPECT_EQ(std::string(buffer), c.buffer) << c.name;
        EXPECT_EQ(cells(7, 12, int(c.screen.size())), c.screen) << c.name;
        EXPECT_EQ(fake::screen.vrow, 7) << c.name;
        EXPECT_EQ(fake::screen.vcol, c.end_col) << c.name;
        EXPECT_EQ(buffer[c.limit + 1], '#') << c.name; // nothing beyond limit + 1 bytes
    }
}

// Format 0 shows a number from the table, right-aligned in six columns; format 1 shows the index
// plus one as a port name.
struct ChooseCase {
    const char *name;
    int16_t format, count, initial;
    std::vector<int> keys;
    int16_t result;
    std::string shown; // the field at the end (six columns, or "COMn:")
};

// Space steps forward, backspace and delete step back, and both wrap at count. ESC returns the
// initial index but leaves the last offered value on display: from 3, two spaces show 19200 and
// the result is still 3. That is why result and shown text are compared separately.
TEST_F(CoreTest, ChooseValueTable) {
    const ChooseCase cases[] = {
        {"next", 0, 9, 3, {' ', 10}, 4, " 12800"},
        {"space wraps to the first", 0, 9, 8, {' ', 10}, 0, "  1200"},
        {"backspace wraps to the last", 0, 9, 0, {8, 10}, 8, "115200"},
        {"escape keeps the setting", 0, 9, 3, {' ', ' ', 27}, 3, " 19200"},
        {"other keys ignored", 0, 9, 3, {151, 13, 'x', 10}, 3, "  9600"},
        {"delete (Ctrl-H) steps back like backspace", 0, 9, 3, {127, 127, 10}, 1, "  2400"},
        {"port delete wraps", 1, 2, 0, {127, 10}, 1, "COM2:"},
        {"ports step and wrap", 1, 2, 0, {' ', ' ', ' ', 10}, 1, "COM2:"},
        {"port escape", 1, 2, 0, {' ', 27}, 0, "COM2:"},
        {"port backspace wraps", 1, 2, 0, {8, 10}, 1, "COM2:"},
        {"single port", 1, 1, 0, {' ', 8, 10}, 0, "COM1:"},
        // A port beyond the offered ones is shown as it is and kept on ESC; stepping enters
        // the offered range.
        {"port beyond the count kept", 1, 2, 3, {27}, 3, "COM4:"},
        {"port beyond the count, space", 1, 2, 3, {' ', 10}, 0, "COM1:"},
        {"port beyond the count, backspace", 1, 2, 3, {8, 10}, 1, "COM2:"},
        // A table entry outside the table cannot be shown: the choice starts at 0.
        {"index outside the table", 0, 9, 12, {27}, 0, "  1200"},
        {"negative index", 0, 9, -1, {10}, 0, "  1200"},
    };
    for (const ChooseCase &c : cases) {
        SetUp();
        for (int k : c.keys)
            fake::push_key(k);
        con_goto(5, 16);
        // Port names are built from the index alone, so format 1 works with a null table.
        const uint32_t *table = c.format == 0 ? speed_table : nullptr;
        EXPECT_EQ(choose_value(table, c.count, c.initial, c.format), c.result) << c.name;
        EXPECT_EQ(cells(5, 16, int(c.shown.size())), c.shown) << c.name;
        EXPECT_EQ(fake::screen.vrow, 6) << c.name; // "\n" after the choice
        EXPECT_EQ(fake::screen.vcol, 0) << c.name;
    }
}

// Each check runs before its own keys are typed. The first therefore sees the initial value, and
// the second sees the effect of the space.
TEST_F(CoreTest, ChoiceLeavesTheCursorAtTheField) {
    step(" ", [] {
        EXPECT_EQ(cells(5, 16, 6), "  9600");
        EXPECT_EQ(fake::screen.vcol, 16);
    });
    step("\n", [] {
        EXPECT_EQ(cells(5, 16, 6), " 12800");
        EXPECT_EQ(fake::screen.vcol, 16);
    });
    con_goto(5, 16);
    EXPECT_EQ(choose_value(speed_table, speed_count, 3, 0), 4);
}

// The result is both returned and stored in settings.port. With no ports, the count is treated as
// one: from port 2, a space moves to 0 and COM1, while ESC keeps 2 and leaves COM3 on display.
TEST_F(CoreTest, PortPrompt) {
    struct Case {
        int count;
        int16_t port;
        const char *keys;
        int16_t result;
        const char *shown;
    } cases[] = {
        {2, 1, "\n", 1, "Serial Port: COM2:"},
        {2, 0, " \x1b", 0, "Serial Port: COM2:"},
        {4, 3, " \n", 0, "Serial Port: COM1:"},
        // No port answers: COM1 is offered alone.
        {0, 0, " \n", 0, "Serial Port: COM1:"},
        {0, 2, " \n", 0, "Serial Port: COM1:"},
        {0, 2, "\x1b", 2, "Serial Port: COM3:"},
    };
    for (const Case &c : cases) {
        SetUp();
        fake::port.count = c.count;
        // This has to follow SetUp, which puts the default settings back.
        settings.port = c.port;
        fake::push_keys(c.keys);
        con_goto(5, 0);
        EXPECT_EQ(ask_port(), c.result);
        EXPECT_EQ(settings.port, c.result);
        EXPECT_EQ(cells(5, 0, 18), c.shown) << c.count << " " << c.port << " " << c.keys;
    }
}

// Index 8 is the last speed, so one space wraps round to 0, which is 1200.
TEST_F(CoreTest, SpeedPrompt) {
    settings.speed = 8;
    fake::push_keys(" \n");
    con_goto(6, 0);
    EXPECT_EQ(ask_speed(), 0);
    EXPECT_EQ(settings.speed, 0);
    EXPECT_EQ(cells(6, 0, 22), "Transfer Speed:   1200");
}

// T, B and A in either case store 0, 1 and 2 at once, with no Enter needed. Enter, code 13 and ESC
// keep the old mode, and other keys are read and ignored, as 'x' and 151 are before 'b'.
TEST_F(CoreTest, SendModeKeys) {
    struct Case {
        std::vector<int> keys;
        int16_t before, after;
    } cases[] = {
        {{'T'}, 2, 0}, {{'t'}, 2, 0},           {{'B'}, 2, 1},        {{'b'}, 0, 1},
        {{'A'}, 0, 2}, {{'a'}, 1, 2},           {{10}, 1, 1},         {{13}, 0, 0},
        {{27}, 1, 1},  {{'x', 151, 'b'}, 0, 1}, {{' ', 8, 27}, 0, 0},
    };
    for (const Case &c : cases) {
        SetUp();
        settings.send_mode = c.before;
        for (int k : c.keys)
            fake::push_key(k);
        con_goto(7, 0);
        ask_send_mode();
        EXPECT_EQ(settings.send_mode, c.after);
        EXPECT_FALSE(fake::keys_waiting());
        EXPECT_EQ(cells(7, 0, 19), "When SENDING files:");
        EXPECT_EQ(cells(8, 0, 22), "   (T) Force TEXT mode");
        EXPECT_EQ(cells(9, 0, 24), "   (B) Force BINARY mode");
        EXPECT_EQ(cells(10, 0, 27), "   (A) Automatic selection ");
        // The prompt is 27 characters long, so the 28th cell is where an echoed key would appear;
        // it must be blank.
        EXPECT_EQ(cells(12, 0, 28), "       [Press T, B, or A]:  ");
        EXPECT_EQ(fake::screen.vrow, 12); // no echo, no newline
        EXPECT_EQ(fake::screen.vcol, 27);
    }
}

// ESC at a prompt keeps that setting, even after a space has already shown another speed. The port
// is opened again all the same, once the three prompts are done.
TEST_F(CoreTest, ConfigureWithEscapeEverywhere) {
    settings = {1, 5, 0};
    // The save question builds its file name from this directory.
    strcpy(current_dir, "C:\\WORK");
    step("\x1b", [] {
        EXPECT_EQ(cells(5, 0, 18), "Serial Port: COM2:");
        EXPECT_EQ(fake::port.opens, 0);
    });
    step(" \x1b", [] { EXPECT_EQ(cells(6, 0, 22), "Transfer Speed:  19200"); });
    step("\x1b", [] { EXPECT_EQ(cells(7, 0, 19), "When SENDING files:"); });
    step("N", [] {
        EXPECT_EQ(fake::port.opens, 1); // programmed again before the save question
        EXPECT_EQ(cells(4, 1, 55), "Save configuration in file C:\\WORK\\TALLIVER.CFG? (Y/N) ");
        EXPECT_EQ(cells(1, 1, 25), "Port: COM2; Speed: 19200;");
    });
    clear_work_areas();
    configure();
    EXPECT_EQ(settings.port, 1);
    EXPECT_EQ(settings.speed, 5);
    EXPECT_EQ(settings.send_mode, 0);
    EXPECT_EQ(fake::port.opens, 1);
    EXPECT_EQ(waits, 4); // "N": no key prompt afterwards
    EXPECT_EQ(cells(23, 0, 26), std::string(26, ' '));
}

TEST_F(CoreTest, ConfigureTakesTheNewSettings) {
    fake::port.count = 2;
    // The keys answer all three prompts in advance: space moves the port from 0 to 1, backspace
    // moves the speed from 3 to 2, which is 4800, and "B" selects mode 1. The scripted "n" is then
    // left for the save question.
    fake::push_keys(" \n\x08\nB");
    step("n");
    clear_work_areas();
    configure();
    EXPECT_EQ(settings.port, 1);
    EXPECT_EQ(settings.speed, 2);
    EXPECT_EQ(settings.send_mode, 1);
    EXPECT_EQ(fake::port.opens, 1);
    EXPECT_EQ(cells(1, 1, 25), "Port: COM2; Speed:  4800;");
}

} // namespace
