// The shared screen helpers: error line, centred text, yes/no, key prompt, critical errors.
#include "common/app.h"
#include "layer/layer.h"
#include "tests/core/common/core_test_util.h"

#include <cerrno>

namespace {

using coretest::cells;
using coretest::CoreTest;

// An errno of -1 takes the wording from hard_error_code instead: 0, 2 and 12 or 1 give three
// different texts. A newline in the text ends the message early, so the errno wording is missing
// from the last row.
TEST_F(CoreTest, ErrorLineTexts) {
    struct Case {
        const char *text;
        int error_number;
        int16_t hard_code;
        std::string line;
    } cases[] = {
        {"Can't open file", ENOENT, 0, " * * * Can't open file: No such file or directory * * * "},
        {"Can't open file", EACCES, 0, " * * * Can't open file: Permission denied * * * "},
        {"Can't create file", EMFILE, 0, " * * * Can't create file: Too many open files * * * "},
        {"Write error", ENOSPC, 0, " * * * Write error: No space left on device * * * "},
        {"Odd", 9999, 0, " * * * Odd: Unknown error * * * "},
        {"Can't open file", -1, 0, " * * * Write Protected * * * "},
        {"Can't open file", -1, 2, " * * * Drive Not Ready * * * "},
        {"Can't open file", -1, 12, " * * * General Error * * * "},
        {"Can't open file", -1, 1, " * * * General Error * * * "},
        {"Two\nlines", ENOENT, 0, " * * * Two * * * "},
    };
    for (const Case &c : cases) {
        SetUp();
        hard_error_code = c.hard_code;
        con_goto(10, 1);
        // errno is set last because calls in between, such as con_goto, might change it.
        errno = c.error_number;
        show_error(c.text);
        // The extra column proves that nothing follows the message. "Write Protected" gives 7 + 15
        // + 7 = 29 characters, so the cursor ends in column 30.
        EXPECT_EQ(cells(10, 1, int(c.line.size()) + 1), c.line + " ") << c.line;
        EXPECT_EQ(fake::screen.vcol, 1 + int(c.line.size()));
    }
}

TEST_F(CoreTest, CriticalErrorHandlerKeepsTheLowFourBits) {
    for (uint16_t code : {0x0000, 0x0002, 0x000C, 0x0012, 0xAB07}) {
        critical_error_handler(0x8000, code, nullptr);
        EXPECT_EQ(hard_error_code, code & 0x0F);
    }
}

// The start column is 40 minus half the trimmed length, rounded down: 22 characters start at 29,
// and "abc" at 40 - 1 = 39.
TEST_F(CoreTest, CenteredText) {
    struct Case {
        const char *text;
        int col;
        std::string shown;
    } cases[] = {
        {"Press ESC key to abort", 29, "Press ESC key to abort"},
        {" \t\n\v\f\rabc \t\r\n", 39, "abc"},
        {"abcd", 38, "abcd"},
        {"", 40, ""},
        {"\001Hi\002", 38, "Hi"}, // control bytes count towards the length
    };
    for (const Case &c : cases) {
        SetUp();
        con_center(20, c.text);
        EXPECT_EQ(fake::screen.vrow, 20);
        EXPECT_EQ(cells(20, c.col, int(c.shown.size())), c.shown) << c.text;
        if (c.col > 0) {
            EXPECT_EQ(fake::screen.ch[20][c.col - 1], ' ');
        }
    }
    // This looks at the screen left by the last row of the table, so "\001Hi\002" has to stay
    // last.
    EXPECT_EQ(fake::screen.attr[20][38], 0x70);
    std::string long_text(90, 'a');
    long_text.replace(80, 10, "bbbbbbbbbb"); // a's to 79, b's from 80: cut after 83
    SetUp();
    con_center(3, long_text.c_str());
    // Half of 83 is 41, so the text starts at column -1 and the cursor ends at 82. Uncut, 90
    // characters would run from -5 to 85.
    EXPECT_EQ(fake::screen.vcol, -1 + 83); // started at 40 - 41
}

// Keys other than Y and N, ESC and Enter included, are read and passed over until an answer comes.
TEST_F(CoreTest, YesNoQuestion) {
    struct Case {
        const char *keys;
        int16_t answer;
    } cases[] = {{"y", 1}, {"Y", 1}, {"n", 0}, {"N", 0}, {"x\n\x1b y", 1}, {"q3N", 0}};
    for (const Case &c : cases) {
        SetUp();
        fake::push_keys(c.keys);
        con_goto(4, 10);
        EXPECT_EQ(ask_yes_no(), c.answer) << c.keys;
        EXPECT_FALSE(fake::keys_waiting());
        EXPECT_EQ(cells(4, 10, 9), "? (Y/N)  ");
        EXPECT_EQ(fake::screen.vcol, 18); // the answer is not echoed
    }
}

// An extended key such as 151 counts as any key and comes back unchanged. The highlight covers the
// 26 characters of text, and the normal attribute is restored afterwards.
TEST_F(CoreTest, WaitAnyKey) {
    fake::push_key(151);
    EXPECT_EQ(wait_any_key(), 151);
    EXPECT_EQ(cells(23, 0, 27), "Press any key to continue: ");
    EXPECT_EQ(fake::screen.attr[23][0], 0x70);
    EXPECT_EQ(fake::screen.attr[23][25], 0x70);
    EXPECT_EQ(fake::screen.cur_attr, 0x07);
    EXPECT_EQ(fake::screen.vcol, 26);
}

} // namespace
