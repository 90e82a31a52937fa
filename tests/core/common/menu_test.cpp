// The main menu loop: command keys, redraws, dropped type-ahead, the send prompt.
#include "common/app.h"
#include "shell/shell.h"
#include "tests/core/common/core_test_util.h"

namespace {

using coretest::cells;
using coretest::CoreTest;

const char esc[] = "\x1b";

TEST_F(CoreTest, UnknownKeysLeaveTheScreenAlone) {
    step("x", [] { fake::screen.ch[24][0] = '@'; }); // a mark that a redraw would wipe
    for (const char *k : {"?", "\x01", "\x97", " ", "\n"})
        step(k, [] {
            EXPECT_EQ(fake::screen.ch[24][0], '@');
            EXPECT_EQ(fake::screen.vrow, 6);
            EXPECT_EQ(fake::screen.vcol, 29);
        });
    step("Q", [] { EXPECT_EQ(fake::screen.ch[24][0], '@'); });
    main_menu();
    EXPECT_EQ(waits, 7);
}

TEST_F(CoreTest, LowerCaseCommandsWork) {
    // "c" runs the settings dialog: ESC at its three prompts, "n" to the save question.
    step("c");
    step(esc, [] { EXPECT_EQ(cells(5, 0, 13), "Serial Port: "); });
    step(esc);
    step(esc);
    step("n");
    step("s", [] { EXPECT_EQ(cells(7, 25, 17), "S -- Send File(s)"); });
    step(esc, [] { EXPECT_EQ(cells(6, 12, 30), "Enter name of file(s) to SEND:"); });
    step("q", [] { EXPECT_EQ(cells(7, 25, 17), "S -- Send File(s)"); });
    main_menu();
    EXPECT_EQ(fake::port.opens, 1);
    EXPECT_EQ(fake::screen.vrow, 5);
    EXPECT_EQ(fake::screen.vcol, 1);
}

TEST_F(CoreTest, TypedAheadKeysAreDropped) {
    // Keys typed with the answer to the save question, "Q" among them, never reach the menu.
    step("C");
    step(esc);
    step(esc);
    step(esc);
    step("NQQQ");
    step("Q", [] {
        EXPECT_EQ(cells(7, 25, 17), "S -- Send File(s)");
        EXPECT_EQ(fake::screen.vrow, 6);
        EXPECT_EQ(fake::screen.vcol, 29);
    });
    main_menu();
    EXPECT_EQ(waits, 6);
}

TEST_F(CoreTest, SendPromptAndItsTitle) {
    struct Case {
        int16_t send_mode;
        const char *title;
    } cases[] = {{2, "Sending Files Mode: Automatic Binary/Text"},
                 {0, "Sending Files Mode: Forced to TEXT"},
                 {1, "Sending Files Mode: Forced to BINARY"}};
    for (const Case &c : cases) {
        SetUp();
        settings.send_mode = c.send_mode;
        std::string title = c.title;
        step("S");
        step("ab", [&] {
            EXPECT_EQ(cells(2, 3, int(title.size())), title);
            EXPECT_EQ(fake::screen.attr[2][3], 0x70);        // "Sending Files" highlighted
            EXPECT_EQ(fake::screen.attr[2][16], 0x07);       // normal from the blank on
            EXPECT_EQ(uint8_t(fake::screen.ch[5][10]), 201); // style-2 frame
            EXPECT_EQ(uint8_t(fake::screen.ch[8][70]), 188);
            EXPECT_EQ(cells(6, 12, 30), "Enter name of file(s) to SEND:");
            EXPECT_EQ(fake::screen.vrow, 7);
            EXPECT_EQ(fake::screen.vcol, 12);
        });
        step(esc, [] { EXPECT_EQ(cells(7, 12, 3), "ab "); });
        step("Q");
        main_menu();
        EXPECT_EQ(waits, 4);
    }
}

TEST_F(CoreTest, EmptySendPromptReturnsToTheMenu) {
    for (const char *end : {"\x1b", "\n", "\r"}) {
        SetUp();
        step("S");
        step(end);
        step("Q", [] {
            EXPECT_EQ(cells(6, 12, 30).find("Enter"), std::string::npos);
            EXPECT_EQ(cells(7, 25, 17), "S -- Send File(s)");
            EXPECT_STREQ(name_buffer, "");
        });
        main_menu();
        EXPECT_EQ(waits, 3);
    }
}

} // namespace
