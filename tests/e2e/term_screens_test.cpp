// talliver_term on a real terminal emulator: every screen of the core, drawn through the
// terminal machine's escape sequences and its graphics character set.
#include "tests/e2e/term_common.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <thread>

namespace e2e {
namespace {

// A working directory under /tmp whose DOS form is shown in full: /tmp/E2xxxxxx.
class TermScreens : public testing::Test {
  protected:
    void SetUp() override {
        dos = dos_path(base.path());
        if (dos.empty()) GTEST_SKIP() << base.path() << " has no plain 8.3 form on this machine";
    }
    // talliver_term in `cwd` (the base directory when empty), waiting at its main menu.
    testing::AssertionResult start(Station &t, const std::string &cwd = "") {
        t.start(cwd.empty() ? base.path() : cwd);
        return wait_menu(t.term, term_main_screen(cwd.empty() ? dos : dos_path(cwd)));
    }
    // The screen matches the model, with the cursor where given (row -1: anywhere, hidden).
    static testing::AssertionResult wait_screen(Terminal &t, const ScreenModel &m, int row, int col,
                                                const std::string &what) {
        testing::AssertionResult r = t.wait_until(
            [&](const Snapshot &s) {
                bool cursor = row < 0
                                  ? !s.cursor_visible
                                  : s.cursor_visible && s.cursor_row == row && s.cursor_col == col;
                return cursor && screen_matches(s, m);
            },
            what);
        if (!r)
            return testing::AssertionFailure()
                   << r.message() << screen_matches(t.snapshot(), m).message();
        return r;
    }

    TempDir base{"/tmp", "E2"};
    std::string dos;
};

TEST_F(TermScreens, MainScreenMatchesTheLayoutCellForCell) {
    Station t(TALLIVER_TERM);
    ASSERT_TRUE(start(t));
    Snapshot s = t.term.snapshot();
    EXPECT_TRUE(s.altscreen) << "the program runs on the alternate screen";
    EXPECT_EQ(s.cursor_shape, CursorShape::Underline) << "the normal cursor while the menu waits";
}

// "C": the port choice offers the machine's two ports, the speed choice its six speeds, both
// wrapping at each end; the choices made are on the settings line afterwards.
TEST_F(TermScreens, SettingsStepThroughPortsAndSpeeds) {
    struct Step {
        const char *name, *key, *shown;
    };
    // Ignored keys come first: had one of them stepped, every later step would show it.
    const Step ports[] = {
        {"x", "x", "COM1:"},
        {"Up", key::Up, "COM1:"},
        {"Space", " ", "COM2:"},
        {"Space", " ", "COM1:"},
        {"Backspace", key::Backspace, "COM2:"},
    };
    const Step speeds[] = {
        {"x", "x", "  9600"},
        {"Up", key::Up, "  9600"},
        {"Space", " ", " 19200"},
        {"Space", " ", " 38400"},
        {"Space", " ", "  1200"},
        {"Backspace", key::Backspace, " 38400"},
        {"Backspace", key::Backspace, " 19200"},
        {"Space", " ", " 38400"},
        {"Space", " ", "  1200"},
        {"Space", " ", "  2400"},
        {"Space", " ", "  4800"},
        {"Space", " ", "  9600"},
        {"Space", " ", " 19200"},
        {"Space", " ", " 38400"},
        {"Ctrl-H", key::CtrlBackspace, " 19200"},
    };
    Station t(TALLIVER_TERM);
    ASSERT_TRUE(start(t));
    t.term.send("C");
    ASSERT_TRUE(t.term.wait_text("Serial Port: COM1:", 5, 0));
    EXPECT_TRUE(t.term.wait_cursor(5, 13));
    auto step = [&](const Step &st, const std::string &label, int row, int col) {
        t.term.send(st.key);
        return t.term.wait_until(
            [&](const Snapshot &s) {
                return s.has_text_at(label + st.shown, row, 0) && s.cursor_row == row &&
                       s.cursor_col == col;
            },
            std::string("\"") + label + st.shown +
                "\" with the cursor at its first column, after " + st.name);
    };
    for (const Step &st : ports)
        ASSERT_TRUE(step(st, "Serial Port: ", 5, 13));
    t.term.send(key::Enter);
    ASSERT_TRUE(t.term.wait_text("Transfer Speed:   9600", 6, 0));
    EXPECT_TRUE(t.term.wait_cursor(6, 16));
    for (const Step &st : speeds)
        ASSERT_TRUE(step(st, "Transfer Speed: ", 6, 16));
    t.term.send(key::Enter);
    ASSERT_TRUE(t.term.wait_text("[Press T, B, or A]: ", 12, 7));
    t.term.send("A");
    ASSERT_TRUE(finish_configure(t.term));
    EXPECT_TRUE(wait_menu(t.term, term_main_screen(dos, " 19200", 2)));
}

// "S": the prompt, then the status table while the name packet finds no receiver.
TEST_F(TermScreens, SendPromptAndTable) {
    base.write_file("notes.txt", "hello\r\n");
    Station t(TALLIVER_TERM);
    ASSERT_TRUE(start(t));
    t.term.send("S");
    ScreenModel prompt = header_only(dos);
    prompt.put(2, 3, "Sending Files", true);
    prompt.put(2, 16, " Mode: Automatic Binary/Text");
    prompt.frame(5, 10, 8, 70, 1);
    prompt.put(6, 12, "Enter name of file(s) to SEND:");
    ASSERT_TRUE(wait_screen(t.term, prompt, 7, 12, "the send prompt, cursor at row 7, column 12"));
    t.term.send("notes.txt");
    ASSERT_TRUE(t.term.wait_text("notes.txt", 7, 12));
    t.term.send(key::Enter);

    ScreenModel table = header_only(dos);
    table.put(2, 3, "Sending Files", true);
    table.put(2, 16, " Mode: Automatic Binary/Text");
    put_status_table(table);
    table.put(18, 5, "NOTES.TXT");
    table.put(18, 49, "*"); // the line is silent
    table.put(18, 64, "Connecting");
    ASSERT_TRUE(wait_screen(t.term, table, 18, 64, "the send table, connecting"));
    t.term.send("x"); // stops the command after the attempt
    EXPECT_TRUE(wait_menu(t.term, term_main_screen(dos)));
}

// "R": the status table with the waiting box below it, on the screen's last row, and the
// cursor hidden; a key ends the command and brings the cursor back.
TEST_F(TermScreens, ReceiveTableAndWaitingBox) {
    Station t(TALLIVER_TERM);
    ASSERT_TRUE(start(t));
    t.term.send("R");
    ScreenModel m = header_only(dos);
    m.put(2, 3, "Receiving Files", true);
    put_status_table(m);
    m.put(18, 49, "*"); // the line is silent
    put_waiting_box(m);
    ASSERT_TRUE(wait_screen(t.term, m, -1, -1, "the receive table and the waiting box"));
    t.term.send("x");
    EXPECT_TRUE(wait_menu(t.term, term_main_screen(dos)));
}

// "T" with no cable plugged in: the loopback passes on the chip itself, the remote test waits
// with its marker under "Waiting" and shows no counters; ESC ends it.
TEST_F(TermScreens, ConnectionTestWaitingForTheOtherEnd) {
    Station t(TALLIVER_TERM);
    t.start(t.spawn(base.path(), {"TALLIVER_COM1=none"}));
    ASSERT_TRUE(wait_menu(t.term, term_main_screen(dos)));
    t.term.send("T");
    ScreenModel m = remote_waiting_screen(dos);
    ASSERT_TRUE(t.term.wait_until([&](const Snapshot &s) { return screen_matches(s, m); },
                                  "the connection test screen"))
        << screen_matches(t.term.snapshot(), m).message();
    t.term.send(key::Esc);
    EXPECT_TRUE(wait_menu(t.term, term_main_screen(dos)));
}

// The other end is connected but takes nothing (its program sits at its menu): what this end
// sends piles up until the line refuses more (a small buffer, as the program sends at the line's
// pace). A wire takes every byte whether anyone listens or not, so a key still ends the command
// that keeps sending.
TEST_F(TermScreens, KeysEndCommandsWhileTheOtherEndTakesNothing) {
    struct Case {
        const char *command, *shown, *key;
    };
    const Case cases[] = {
        {"T", "Press ESC key to abort", key::Esc}, // bursts of the test text
        {"R", "(Press any key to abort)", "x"},    // a SYN after every silent wait
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        Station t(TALLIVER_TERM);
        t.limit_line(4096);
        ASSERT_TRUE(start(t));
        t.term.send(c.command);
        ASSERT_TRUE(t.term.wait_text_anywhere(c.shown));
        // The line is full once the bytes waiting at the far end stop growing.
        auto deadline = std::chrono::steady_clock::now() + 20s;
        int queued = -1, steady = 0;
        while (steady < 10 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            int n = 0;
            ASSERT_EQ(ioctl(t.line(), FIONREAD, &n), 0);
            steady = n > 0 && n == queued ? steady + 1 : 0;
            queued = n;
        }
        ASSERT_EQ(steady, 10) << "the program kept sending for 20 s";
        t.term.send(c.key);
        EXPECT_TRUE(wait_menu(t.term, term_main_screen(dos)))
            << "the key was not taken after " << queued << " bytes went unread";
    }
}

// "D": names sorted, in lower case, in a frame of single lines; a listing wider than the screen
// is cut at column 79 and nothing of it wraps onto other rows.
TEST_F(TermScreens, DirectoryListing) {
    struct Case {
        const char *what;
        std::vector<std::string> names; // host names, created in this order
    };
    std::vector<std::string> many;
    for (int i = 90; i >= 1; i--) {
        char name[16];
        std::snprintf(name, sizeof name, "list%04d.txt", i);
        many.push_back(name);
    }
    const Case cases[] = {
        {"four names", {"zeta.c", "readme", "BETA.DAT", "alpha.txt"}},
        {"90 names, six columns", many},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir{"/tmp", "E2"};
        std::string dir_dos = dos_path(dir.path());
        if (dir_dos.empty()) GTEST_SKIP() << dir.path() << " has no plain 8.3 form";
        for (const std::string &n : c.names)
            dir.write_file(n, "x");
        dir.make_dir("SUBDIR"); // not a file: not listed
        Station t(TALLIVER_TERM);
        ASSERT_TRUE(start(t, dir.path()));
        t.term.send("D");
        ScreenModel prompt = header_only(dir_dos);
        prompt.frame(5, 10, 8, 70, 1);
        prompt.put(6, 12, "Enter Directory wildcard:");
        ASSERT_TRUE(wait_screen(t.term, prompt, 7, 12, "the wildcard prompt"));
        t.term.send(key::Enter); // empty: every file

        std::vector<std::string> sorted;
        for (const std::string &n : c.names)
            sorted.push_back(to_lower(n));
        std::sort(sorted.begin(), sorted.end());
        ScreenModel m = header_only(dir_dos);
        put_listing(m, sorted, 1);
        put_key_prompt(m);
        ASSERT_TRUE(wait_screen(t.term, m, 23, 26, "the listing and the key prompt"));
        t.term.send("x");
        EXPECT_TRUE(wait_menu(t.term, term_main_screen(dir_dos)));
    }
}

// "G": the subdirectories are listed above the prompt; the one typed becomes current.
TEST_F(TermScreens, GoToSubdirectory) {
    base.make_dir("SUB");
    base.write_file("file.txt", "x"); // a file: not listed
    Station t(TALLIVER_TERM);
    ASSERT_TRUE(start(t));
    t.term.send("G");
    ScreenModel m = header_only(dos);
    put_listing(m, {"..", "sub"}, 1);
    m.frame(5, 40, 8, 70, 1);
    m.put(6, 42, "Enter Subdirectory name:");
    ASSERT_TRUE(wait_screen(t.term, m, 7, 42, "the subdirectories and the prompt"));
    t.term.send("sub");
    t.term.send(key::Enter);
    EXPECT_TRUE(wait_menu(t.term, term_main_screen(dos + "\\SUB")));
}

// The ways out: "Q" and an ending signal give the user's terminal back as it was.
TEST_F(TermScreens, QuitGivesTheTerminalBack) {
    Snapshot before = shell_screen();
    struct Case {
        const char *what;
        const char *key; // none: SIGTERM
    };
    const Case cases[] = {{"Q", "Q"}, {"q", "q"}, {"SIGTERM", nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Station t(TALLIVER_TERM);
        t.term.feed(kShellScreen);
        ASSERT_TRUE(start(t));
        if (c.key)
            t.term.send(c.key);
        else
            t.term.signal(SIGTERM);
        ExitStatus st = t.term.wait_exit();
        ASSERT_TRUE(st.ended) << "the program did not end";
        if (c.key)
            EXPECT_TRUE(st.exited && st.code == 0) << st.describe();
        else
            EXPECT_FALSE(st.exited && st.code == 0) << "ended as if it had succeeded";
        EXPECT_TRUE(terminal_given_back(t.term, before));
    }
}

// Standard input or output that is not a terminal: the identify request goes unanswered, so
// one message, status 9, and nothing reaches the terminal.
TEST_F(TermScreens, NoTerminalMeansUnknownVideoMode) {
    Snapshot before = shell_screen();
    for (const NoTerminal &c : kNoTerminals) {
        SCOPED_TRACE(c.what);
        Station t(TALLIVER_TERM);
        ASSERT_NO_FATAL_FAILURE(check_unknown_video_mode(t, base.path(), c, before));
    }
}

} // namespace
} // namespace e2e
