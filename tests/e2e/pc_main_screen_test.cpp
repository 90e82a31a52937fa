// talliver_pc on a real terminal emulator: the main screen, the menu keys and the settings.
#include "tests/e2e/pc_common.h"

#include <csignal>
#include <thread>

namespace e2e {
namespace {

// A working directory under /tmp whose DOS form is shown in full: /tmp/E2xxxxxx.
class PcMainScreen : public testing::Test {
  protected:
    void SetUp() override {
        dos = dos_path(base.path());
        if (dos.empty()) GTEST_SKIP() << base.path() << " has no plain 8.3 form on this machine";
        menu = main_screen(dos);
    }
    // talliver_pc in the base directory, waiting at its main menu.
    testing::AssertionResult start(Pc &pc) {
        pc.start(base.path());
        return wait_menu(pc.term, menu);
    }
    TempDir base{"/tmp", "E2"};
    std::string dos;
    ScreenModel menu;
};

// "C" (typed as `key`) taken up to the send-mode question with Enter for port and speed, which
// shows the speed of the start.
testing::AssertionResult settings_up_to_mode(Terminal &t, const char *key = "C") {
    t.send(key);
    if (auto r = t.wait_text("Serial Port: COM1:", 5, 0); !r) return r;
    t.send(key::Enter);
    if (auto r = t.wait_text("Transfer Speed:   9600", 6, 0); !r) return r;
    t.send(key::Enter);
    return t.wait_text("[Press T, B, or A]: ", 12, 7);
}

TEST_F(PcMainScreen, MatchesTheLayoutCellForCell) {
    std::string cwd = base.make_dir("WORK");
    Pc pc;
    pc.start(cwd);
    EXPECT_TRUE(wait_menu(pc.term, main_screen(dos + "\\WORK")));
    EXPECT_TRUE(pc.term.snapshot().altscreen) << "the program runs on the alternate screen";
}

// However COM1 is wired, nothing but the program's own screen reaches the terminal: a line
// still waiting for its other end does not write messages across the screen.
TEST_F(PcMainScreen, WiringLeavesTheScreenAlone) {
    std::string cable =
        "cable:e2e-" + std::to_string(getpid()) + "-" + base.path().substr(base.path().size() - 6);
    const std::string wirings[] = {"", cable, "none", "pty:" + base.path() + "/ttyE2E"};
    for (const std::string &w : wirings) {
        SCOPED_TRACE(w.empty() ? "socket pair" : w);
        Pc pc;
        std::vector<std::string> env;
        if (!w.empty()) env.push_back("TALLIVER_COM1=" + w);
        pc.start(base.path(), env);
        EXPECT_TRUE(wait_menu(pc.term, menu));
        EXPECT_TRUE(pc.term.wait_quiet(300ms));
        EXPECT_TRUE(screen_matches(pc.term.snapshot(), menu));
    }
}

// The directory field shows the DOS form of the directory the files land in: names that are
// DOS names as themselves (in upper case), others by their aliases.
struct DirCase {
    const char *name;  // host directory under the base
    const char *shown; // its DOS name in the field
};

TEST_F(PcMainScreen, DirectoryFieldShowsTheDosForm) {
    const DirCase cases[] = {
        {"WORK", "WORK"},       {"lower", "LOWER"},          {"v1.0", "V1.0"},
        {"it's", "IT'S"},       {"my_dir", "MY_DIR"},        {"a!b", "A!B"},
        {"a~b^{c}", "A~B^{C}"}, {"longdirname", "LONGDI~1"}, {"two words", "TWOWOR~1"},
    };
    for (const DirCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string cwd = base.make_dir(c.name);
        Pc pc;
        pc.start(cwd);
        EXPECT_TRUE(wait_menu(pc.term, main_screen(dos + "\\" + c.shown)));
    }
}

// A directory whose DOS form does not fit the field (60 characters here) keeps its drive and as
// many of its last components as fit, inside the frame.
TEST_F(PcMainScreen, LongDirectoryIsCutFromTheLeft) {
    std::string cwd = base.make_dir("AAAAAAAA");
    for (const char *d : {"BBBBBBBB", "CCCCCCCC", "DDDDDDDD", "WORK", "SUB"})
        cwd = base.make_dir(cwd.substr(base.path().size() + 1) + "/" + d);
    ASSERT_EQ(dos.size(), 15u) << dos; // C:\TMP\E2xxxxxx
    ASSERT_EQ((dos + "\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\WORK\\SUB").size(), 60u);
    Pc pc;
    pc.start(cwd);
    EXPECT_TRUE(wait_menu(pc.term, main_screen("C:\\...\\CCCCCCCC\\DDDDDDDD\\WORK\\SUB")));
}

TEST_F(PcMainScreen, OtherKeysAndBreakLeaveTheScreenAlone) {
    Pc pc;
    ASSERT_TRUE(start(pc));
    // Keys that are no command, Ctrl-C, Ctrl-\ and Ctrl-Z among them, then the break signals.
    pc.term.send(std::string("x1 ?\r\x7f") + key::CtrlC + "\x1c\x1a\x08\t" + key::F1 + key::Up +
                 key::Home);
    for (int sig : {SIGINT, SIGQUIT, SIGTSTP})
        pc.term.signal(sig);
    pc.term.send(key::Esc); // last, so that nothing after it can be read as a sequence
    // Nothing shows whether an ignored key was read; give the keyboard time to take the lone
    // ESC as the ESC key before the next key arrives.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(pc.term.wait_quiet(300ms));
    EXPECT_TRUE(pc.term.running());
    EXPECT_TRUE(wait_menu(pc.term, menu, 1s));
    // The program is still reading keys, and the ignored ones left nothing behind.
    pc.term.send("C");
    EXPECT_TRUE(pc.term.wait_text("Serial Port: COM1:", 5, 0));
}

// Lower-case letters are the same commands; each is left the way a user would.
TEST_F(PcMainScreen, LowerCaseCommandsWork) {
    Pc pc;
    ASSERT_TRUE(start(pc));
    ASSERT_TRUE(settings_up_to_mode(pc.term, "c"));
    pc.term.send("a");
    ASSERT_TRUE(finish_configure(pc.term));
    ASSERT_TRUE(wait_menu(pc.term, menu));
    pc.term.send("s");
    ASSERT_TRUE(pc.term.wait_text("Enter name of file(s) to SEND:", 6, 12));
    pc.term.send(key::Esc);
    EXPECT_TRUE(wait_menu(pc.term, menu));
    pc.term.send("q");
    EXPECT_TRUE(pc.term.wait_exit().ended) << "q quits";
}

TEST_F(PcMainScreen, SendPromptShowsModeAndReturnsOnEscape) {
    Pc pc;
    ASSERT_TRUE(start(pc));
    pc.term.send("S");
    ScreenModel send = header_only(dos);
    send.put(2, 3, "Sending Files", true);
    send.put(2, 16, " Mode: Automatic Binary/Text");
    send.frame(5, 10, 8, 70, 2);
    send.put(6, 12, "Enter name of file(s) to SEND:");
    EXPECT_TRUE(pc.term.wait_until(
        [&](const Snapshot &s) {
            return s.cursor_row == 7 && s.cursor_col == 12 && screen_matches(s, send);
        },
        "the send prompt with the cursor at row 7, column 12"))
        << screen_matches(pc.term.snapshot(), send).message();
    pc.term.send("AB");
    EXPECT_TRUE(pc.term.wait_text("AB", 7, 12));
    pc.term.send(key::Esc);
    EXPECT_TRUE(wait_menu(pc.term, menu)) << "ESC returns to the menu without sending";
}

// "C": Space and Backspace (or Ctrl-H) step through the nine speeds, wrapping at both ends; the
// field stays at row 6, column 16 with the cursor on its first column.
TEST_F(PcMainScreen, SpeedChoiceStepsAndWraps) {
    struct Step {
        const char *name, *key, *shown;
    };
    // Ignored keys come first: had one of them stepped, every later step would show it.
    const Step steps[] = {
        {"x", "x", "  9600"},
        {"Up", key::Up, "  9600"},
        {"Space", " ", " 12800"},
        {"Space", " ", " 19200"},
        {"Space", " ", " 38400"},
        {"Space", " ", " 57600"},
        {"Space", " ", "115200"},
        {"Space", " ", "  1200"},
        {"Backspace", key::Backspace, "115200"},
        {"Backspace", key::Backspace, " 57600"},
        {"Space", " ", "115200"},
        {"Space", " ", "  1200"},
        {"Space", " ", "  2400"},
        {"Backspace", key::Backspace, "  1200"},
        {"Ctrl-H, which arrives as DEL", key::CtrlBackspace, "115200"},
    };
    Pc pc;
    ASSERT_TRUE(start(pc));
    pc.term.send("C");
    ASSERT_TRUE(pc.term.wait_text("Serial Port: COM1:", 5, 0));
    EXPECT_TRUE(pc.term.wait_cursor(5, 13));
    pc.term.send(key::Enter);
    ASSERT_TRUE(pc.term.wait_text("Transfer Speed:   9600", 6, 0));
    EXPECT_TRUE(pc.term.wait_cursor(6, 16));
    for (const Step &st : steps) {
        SCOPED_TRACE(std::string("after ") + st.name);
        pc.term.send(st.key);
        ASSERT_TRUE(pc.term.wait_until(
            [&](const Snapshot &s) {
                return s.has_text_at(std::string("Transfer Speed: ") + st.shown, 6, 0) &&
                       s.cursor_row == 6 && s.cursor_col == 16;
            },
            std::string("speed \"") + st.shown + "\" with the cursor at row 6, column 16"));
    }
    // ESC keeps the speed that was set, whatever was shown.
    pc.term.send(key::Esc);
    ScreenModel prompt;
    prompt.put(7, 0, "When SENDING files:");
    prompt.put(8, 0, "   (T) Force TEXT mode");
    prompt.put(9, 0, "   (B) Force BINARY mode");
    prompt.put(10, 0, "   (A) Automatic selection");
    prompt.put(12, 0, "       [Press T, B, or A]: ");
    EXPECT_TRUE(pc.term.wait_until(
        [&](const Snapshot &s) {
            for (int r = 7; r <= 12; r++)
                if (s.cp437(r, 0, 40) != prompt.row(r).substr(0, 40)) return false;
            return s.cursor_row == 12 && s.cursor_col == 27;
        },
        "the send-mode question with the cursor at row 12, column 27"));
    pc.term.send("B");
    ASSERT_TRUE(finish_configure(pc.term));
    EXPECT_TRUE(wait_settings_line(pc.term, "Port: COM1; Speed:  9600; Directory ["));
}

// The settings chosen are what the main screen and the send screen show afterwards.
TEST_F(PcMainScreen, ConfigureChangesWhatTheScreensShow) {
    struct Case {
        std::string speed_keys; // after the port is taken with Enter
        const char *speed_end;  // Enter takes, ESC keeps
        const char *mode_key;   // Enter and ESC keep the mode
        const char *speed;      // on the settings line, in force from now on
        const char *mode;       // on the send screen
    };
    const Case cases[] = {
        {"\x7f\x7f\x7f\x7f", key::Enter, "T", "115200", "Forced to TEXT"},
        {" ", key::Enter, "b", "  1200", "Forced to BINARY"},
        {"   ", key::Esc, "A", "  1200", "Automatic Binary/Text"},
        {"   ", key::Enter, key::Enter, "  9600", "Automatic Binary/Text"},
        {"", key::Enter, "t", "  9600", "Forced to TEXT"},
        {"", key::Enter, key::Esc, "  9600", "Forced to TEXT"},
    };
    Pc pc;
    ASSERT_TRUE(start(pc));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("speed ") + c.speed + ", " + c.mode);
        pc.term.send("C");
        ASSERT_TRUE(pc.term.wait_text("Serial Port: COM1:", 5, 0));
        pc.term.send(key::Enter);
        ASSERT_TRUE(pc.term.wait_text("Transfer Speed: ", 6, 0));
        pc.term.send(c.speed_keys);
        pc.term.send(c.speed_end);
        ASSERT_TRUE(pc.term.wait_text("[Press T, B, or A]: ", 12, 7));
        pc.term.send(c.mode_key);
        ASSERT_TRUE(finish_configure(pc.term));
        ASSERT_TRUE(wait_settings_line(pc.term, std::string("Port: COM1; Speed:") + c.speed +
                                                    "; Directory ["));
        pc.term.send("S");
        EXPECT_TRUE(pc.term.wait_text(std::string("Sending Files Mode: ") + c.mode, 2, 3));
        pc.term.send(key::Esc);
        ASSERT_TRUE(wait_settings_line(pc.term, std::string("Port: COM1; Speed:") + c.speed +
                                                    "; Directory ["));
    }
}

// Keys typed while a command still runs are dropped when the menu comes back: here the "C"
// typed together with the answers of the settings dialog.
TEST_F(PcMainScreen, TypedAheadKeysAreDropped) {
    Pc pc;
    ASSERT_TRUE(start(pc));
    ASSERT_TRUE(settings_up_to_mode(pc.term));
    pc.term.send("ANC"); // the mode, No to the save question, then a command typed ahead
    ASSERT_TRUE(wait_menu(pc.term, menu));
    ASSERT_TRUE(pc.term.wait_quiet(300ms));
    EXPECT_TRUE(wait_menu(pc.term, menu, 1s)) << "the typed-ahead C was taken as a command";
    pc.term.send("C");
    EXPECT_TRUE(pc.term.wait_text("Serial Port: COM1:", 5, 0));
}

// A terminal that was made smaller and then large again gets the whole screen drawn anew.
TEST_F(PcMainScreen, ResizeRedrawsTheScreen) {
    Pc pc;
    ASSERT_TRUE(start(pc));
    pc.term.resize(12, 40);
    ASSERT_TRUE(pc.term.wait_quiet(300ms));
    pc.term.resize(25, 80);
    EXPECT_TRUE(wait_menu(pc.term, menu));
}

} // namespace
} // namespace e2e
