// The main screen cell for cell, the directory shown on the settings line, and the statistics.
#include "common/app.h"
#include "shell/shell.h"
#include "tests/core/common/core_test_util.h"

#include <string>
#include <vector>

namespace {

using coretest::cells;
using coretest::CoreTest;

// The expected main screen at start in COM1 / 9600 with the given directory text.
std::vector<std::string> expected_screen(const std::string &dir) {
    std::vector<std::string> s(25, std::string(80, ' '));
    // Replacing as many characters as are written keeps a row 80 wide, provided the text ends by
    // column 79. Later calls overwrite earlier ones, which is how the title ends up on the frame's
    // top edge.
    auto put = [&](int r, int c, const std::string &t) { s[r].replace(c, t.size(), t); };
    // The characters in ch are taken in the order top left, bottom left, top right, bottom right,
    // horizontal, vertical; both arrays below must keep to it.
    auto frame = [&](int top, int left, int bottom, int right, const char *ch) {
        s[top][left] = ch[0];
        s[bottom][left] = ch[1];
        s[top][right] = ch[2];
        s[bottom][right] = ch[3];
        for (int c = left + 1; c < right; c++)
            s[top][c] = s[bottom][c] = ch[4];
        for (int r = top + 1; r < bottom; r++)
            s[r][left] = s[r][right] = ch[5];
    };
    const char single[] = {char(218), char(192), char(191), char(217), char(196), char(179)};
    const char dbl[] = {char(201), char(200), char(187), char(188), char(205), char(186)};
    frame(0, 0, 3, 79, single);
    put(0, 29, "TALLIVER Version 2.01");
    put(1, 1, "Port: COM1; Speed:  9600; Directory [" + dir + "]");
    frame(5, 20, 14, 60, dbl);
    put(6, 22, "Press:");
    const char *menu[] = {
        "S -- Send File(s)", "R -- Receive File(s)", "D -- Directory", "G -- Go To Subdirectory",
        "C -- Configure",    "T -- Test Connection", "Q -- Quit"};
    for (int i = 0; i < 7; i++)
        put(7 + i, 25, menu[i]);
    put(15, 25, "V -- Serve (remote, mount)");
    frame(16, 20, 21, 60, single);
    put(17, 41, "  Sent   Received");
    put(18, 22, "Bytes Transferred");
    // The sent figure is right-aligned in 8 columns and the received one in the next 9, so their
    // last digits fall in columns 48 and 57.
    put(18, 41, "       0        0");
    put(19, 22, "Retransmissions");
    put(20, 22, "Average Bytes/Sec");
    return s;
}

TEST_F(CoreTest, MainScreenCellForCell) {
    scripted::dos.cwd = "C:\\UTIL\\TALLIVER";
    // The check runs at the first wait on an empty keyboard, when the menu is fully drawn, and "Q"
    // is typed after it. This is the one moment at which the whole screen can be compared.
    step("Q", [] {
        std::vector<std::string> want = expected_screen("C:\\UTIL\\TALLIVER");
        for (int r = 0; r < 25; r++)
            EXPECT_EQ(fake::row_text(r), want[size_t(r)]) << "row " << r;
        for (int r = 0; r < 25; r++)
            for (int c = 0; c < 80; c++) {
                // Three stretches are highlighted: the 21 characters of the title and the two
                // column headings. Column 49 between the headings stays normal.
                bool high = (r == 0 && c >= 29 && c <= 49) || (r == 17 && c >= 41 && c <= 48) ||
                            (r == 17 && c >= 50 && c <= 57);
                // ASSERT stops at the first wrong cell rather than reporting up to 2000 of them.
                // It leaves just this lambda, so "Q" is still typed and the menu can end.
                ASSERT_EQ(fake::screen.attr[r][c], high ? 0x70 : 0x07) << r << "," << c;
            }
        EXPECT_EQ(fake::screen.ch[18][48], '0');
        EXPECT_EQ(fake::screen.ch[18][57], '0');
        EXPECT_EQ(fake::screen.vrow, 6);
        EXPECT_EQ(fake::screen.vcol, 29);
        EXPECT_EQ(fake::screen.cur_attr, 0x07);
    });
    main_menu();
    EXPECT_EQ(waits, 1);
    // "Q" blanks the menu and statistics boxes and leaves the header and the cursor at (5, 1).
    EXPECT_EQ(cells(1, 1, 21), "Port: COM1; Speed:  9");
    // Columns 20 to 60 span both boxes, and the rows include the menu line in row 15 between them.
    for (int r = 5; r <= 21; r++)
        EXPECT_EQ(cells(r, 20, 41), std::string(41, ' ')) << r;
    EXPECT_EQ(fake::screen.vrow, 5);
    EXPECT_EQ(fake::screen.vcol, 1);
}

// Port and speed are indexes counted from 0: port 3 shows as COM4, and speed 8 as 115200, which
// fills the six columns so that no blank follows the colon.
TEST_F(CoreTest, SettingsLineShowsTheSettings) {
    settings = {3, 8, 0};
    draw_header();
    EXPECT_EQ(cells(1, 1, 50), "Port: COM4; Speed:115200; Directory [C:\\WORK]     ");
    settings = {1, 0, 1};
    draw_header();
    EXPECT_EQ(cells(1, 1, 45), "Port: COM2; Speed:  1200; Directory [C:\\WORK]");
}

// The DOS form is shown whenever every character is printable (aliases and every character of
// a DOS name included); otherwise only the drive and root. A path longer than the 40 columns
// left of the frame keeps its drive and its last components.
TEST_F(CoreTest, DirectoryShownInItsDosFormAndFitted) {
    // Three characters of root and 37 of name make exactly 40. One more forces the cut: "C:\..."
    // takes 6 columns, leaving 34 for the end of the name. In the path ending in WORK\SUB, the
    // kept parts make 33 characters, and another 9 for \BBBBBBBB would exceed 40.
    const std::string d40 = "C:\\" + std::string(37, 'D');
    struct Case {
        std::string read, shown;
    } cases[] = {
        {"C:\\HOME\\ANN\\WORK", "C:\\HOME\\ANN\\WORK"},
        {"C:\\#$%&'()-.09@AZ[\\", "C:\\#$%&'()-.09@AZ[\\"},
        {"C:\\LONGDI~1", "C:\\LONGDI~1"},
        {"C:\\MY_DIR\\A!B\\{X}", "C:\\MY_DIR\\A!B\\{X}"},
        {"C:\\A B", "C:\\"},
        {"C:\\A\tB", "C:\\"},
        {"D:\\X\\\x80", "D:\\"},
        {"C:\\A\x7F", "C:\\"},
        {"C:\\", "C:\\"},
        {d40, d40},                                    // exactly fits
        {d40 + "D", "C:\\..." + std::string(34, 'D')}, // one component: cut inside it
        {"C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\WORK\\SUB",
         "C:\\...\\CCCCCCCC\\DDDDDDDD\\WORK\\SUB"},
        {"C:\\" + std::string(60, 'X') + "\\WORK\\SUB", "C:\\...\\WORK\\SUB"},
        {"C:\\AAAAAAAA.AAA\\BBBBBBBB.BBB\\CCCCCCCC.CCC\\DDDDDDDD.DDD",
         "C:\\...\\CCCCCCCC.CCC\\DDDDDDDD.DDD"},
    };
    for (const Case &c : cases) {
        scripted::dos.cwd = c.read;
        // draw_header reads the directory when this text is empty. Without the reset, every row
        // after the first would still show the first row's path.
        current_dir[0] = 0;
        draw_header();
        // The shortened form is stored in current_dir itself, not just drawn on the screen.
        EXPECT_EQ(current_dir, c.shown) << c.read;
        EXPECT_LE(strlen(current_dir), 40u);
        std::string line = "Directory [" + c.shown + "]";
        EXPECT_EQ(cells(1, 27, int(line.size())), line) << c.read;
        // The path starts in column 38, so 40 characters end in 77 and the bracket takes 78, right
        // beside the frame.
        EXPECT_EQ(cells(1, 79, 1), "\xB3") << "the frame's right edge stays: " << c.read;
    }
}

// current_dir acts as a cache: a change of directory goes unnoticed until the text is emptied. The
// read counter shows that the second and third draws did not ask DOS.
TEST_F(CoreTest, DirectoryReadOnlyWhenEmpty) {
    scripted::dos.cwd = "C:\\FIRST";
    draw_header();
    scripted::dos.cwd = "C:\\SECOND";
    draw_header();
    EXPECT_STREQ(current_dir, "C:\\FIRST");
    EXPECT_EQ(scripted::dos.cwd_reads, 1);
    // Text that was not just read is shown as it is, without the cut.
    strcpy(current_dir, "c:\\lower");
    draw_header();
    EXPECT_EQ(cells(1, 27, 20), "Directory [c:\\lower]");
    EXPECT_EQ(scripted::dos.cwd_reads, 1);
    current_dir[0] = 0; // emptied after a change of directory: read again
    draw_header();
    EXPECT_STREQ(current_dir, "C:\\SECOND");
}

// A failed read leaves current_dir empty, and that is what makes the next draw try again. The
// failed attempt is counted too, hence two reads.
TEST_F(CoreTest, UnreadableDirectoryShowsEmptyBracketsAndIsTriedAgain) {
    scripted::dos.cwd_fails = true;
    draw_header();
    EXPECT_EQ(cells(1, 1, 40), "Port: COM1; Speed:  9600; Directory []  ");
    scripted::dos.cwd_fails = false;
    scripted::dos.cwd = "C:\\WORK";
    draw_header();
    EXPECT_STREQ(current_dir, "C:\\WORK");
    EXPECT_EQ(scripted::dos.cwd_reads, 2);
}

// Retransmissions are retries x 100 / packets, so 3 of 2 gives 150% and 1 of 3 gives 33%. The rate
// divides bytes by whole seconds: 250 hundredths count as 2 seconds, so 5000 bytes give 2500. With
// no packets, or less than one second, the field stays blank instead of dividing by zero.
TEST_F(CoreTest, StatisticsFormulas) {
    struct Case {
        const char *name;
        transfer_stats_record stats; // bytes, centis, packets, retries / errors; sent then recv
        const char *row18, *row19, *row20; // columns 41 to 57
    } cases[] = {
        {"zeros", {}, "       0        0", "                 ", "                 "},
        {"under a second",
         {1000, 99, 10, 0, 0, 0, 0, 0},
         "    1000        0",
         "      0%         ",
         "                 "},
        {"150%",
         {300, 300, 2, 3, 0, 0, 0, 0},
         "     300        0",
         "    150%         ",
         "     100         "},
        {"receive side",
         {0, 0, 0, 0, 5000, 250, 3, 1},
         "       0     5000",
         "              33%",
         "             2500"},
        {"both",
         {12345, 100, 4, 1, 999, 199, 9, 0},
         "   12345      999",
         "     25%       0%",
         "   12345      999"},
        // unsigned 32-bit arithmetic: 50,000,000 x 100 wraps
        {"wrap",
         {0, 0, 1, 50000000, 0, 0, 0, 0},
         "       0        0",
         "705032704%       ",
         "                 "},
    };
    for (const Case &c : cases) {
        // SetUp clears the statistics, so it has to come before they are assigned. It also resets
        // screen_drawn, without which draw_main_screen would draw nothing from the second row on.
        SetUp();
        transfer_stats = c.stats;
        draw_main_screen();
        EXPECT_EQ(cells(18, 41, 17), c.row18) << c.name;
        EXPECT_EQ(cells(19, 41, 17), c.row19) << c.name;
        EXPECT_EQ(cells(20, 41, 17), c.row20) << c.name;
        EXPECT_EQ(cells(18, 22, 17), "Bytes Transferred");
    }
}

// screen_drawn guards the drawing: draw_main_screen sets it and returns early while it is set, and
// clear_work_areas resets it. The mark in the bottom left corner, which a real redraw blanks,
// tells the two outcomes apart.
TEST_F(CoreTest, MainScreenDrawnOncePerReturn) {
    draw_main_screen();
    EXPECT_EQ(screen_drawn, 1);
    fake::screen.ch[24][0] = '@';
    draw_main_screen(); // nothing while it is on display
    EXPECT_EQ(fake::screen.ch[24][0], '@');
    clear_work_areas();
    EXPECT_EQ(screen_drawn, 0);
    EXPECT_EQ(fake::screen.vrow, 5);
    EXPECT_EQ(fake::screen.vcol, 0);
    EXPECT_EQ(cells(7, 25, 17), std::string(17, ' '));
    EXPECT_EQ(cells(0, 29, 8), "TALLIVER"); // the header stays
    draw_main_screen();
    EXPECT_EQ(fake::screen.ch[24][0], ' ');
}

} // namespace
