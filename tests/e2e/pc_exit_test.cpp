// talliver_pc gives the user's terminal back as it found it, and refuses what it cannot run on.
#include "tests/e2e/pc_common.h"

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>

namespace e2e {
namespace {

// What the user's shell had on the screen when the program was started.
constexpr const char *kShellScreen = "user$ ls\r\nREADME  notes.txt\r\nuser$ talliver_pc\r\n";

// The primary screen is back as the shell left it, cursor where it was and visible.
testing::AssertionResult terminal_given_back(Terminal &t, const Snapshot &before) {
    Snapshot s = t.snapshot();
    std::ostringstream o;
    if (s.altscreen) o << "  still on the alternate screen\n";
    if (!s.cursor_visible) o << "  cursor hidden\n";
    if (s.cursor_shape != before.cursor_shape) o << "  cursor shape changed\n";
    if (s.pen_plain != before.pen_plain) o << "  colours or attributes of new text changed\n";
    if (s.key_modes != before.key_modes) o << "  keyboard or mouse modes changed\n";
    if (s.cursor_row != before.cursor_row || s.cursor_col != before.cursor_col)
        o << "  cursor at (" << s.cursor_row << "," << s.cursor_col << "), was ("
          << before.cursor_row << "," << before.cursor_col << ")\n";
    for (int r = 0; r < s.rows; r++)
        if (s.row_text(r) != before.row_text(r))
            o << "  row " << r << " was |" << before.row_text(r) << "|\n";
    testing::AssertionResult mode = same_termios(t.termios_before(), t.slave_termios());
    if (!mode) o << "  " << mode.message();
    if (o.str().empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the terminal is not as it was:\n" << o.str() << s.dump();
}

class PcExit : public testing::Test {
  protected:
    PcExit() {
        Terminal shell;
        shell.feed(kShellScreen);
        before = shell.snapshot();
    }
    Snapshot before;
};

TEST_F(PcExit, QuitGivesTheTerminalBack) {
    // Also with a cable that has no other end: the line's wait leaves no trace on the screen.
    const std::string cable = "cable:e2e-quit-" + std::to_string(getpid());
    const std::pair<const char *, std::string> cases[] = {{"Q", ""}, {"q", cable}};
    for (const auto &[quit, wiring] : cases) {
        SCOPED_TRACE(std::string(quit) + (wiring.empty() ? " socket pair" : " " + wiring));
        Pc fresh;
        fresh.term.feed(kShellScreen);
        std::vector<std::string> env;
        if (!wiring.empty()) env.push_back("TALLIVER_COM1=" + wiring);
        fresh.start(scratch_dir(), env);
        ASSERT_TRUE(fresh.term.wait_text("Q -- Quit", 13, 25));
        ASSERT_TRUE(fresh.term.wait_cursor(6, 29));
        fresh.term.send(quit);
        ExitStatus st = fresh.term.wait_exit();
        ASSERT_TRUE(st.ended) << "the program did not end on " << quit;
        EXPECT_TRUE(st.exited && st.code == 0) << st.describe();
        EXPECT_TRUE(terminal_given_back(fresh.term, before));
    }
}

// A signal that ends the program still puts the terminal back.
TEST_F(PcExit, EndingSignalsGiveTheTerminalBack) {
    for (int sig : {SIGTERM, SIGHUP, SIGABRT, SIGSEGV}) {
        SCOPED_TRACE(strsignal(sig));
        Pc fresh;
        fresh.term.feed(kShellScreen);
        fresh.start(scratch_dir());
        ASSERT_TRUE(fresh.term.wait_text("Q -- Quit", 13, 25));
        ASSERT_TRUE(fresh.term.wait_cursor(6, 29));
        fresh.term.signal(sig);
        ExitStatus st = fresh.term.wait_exit();
        ASSERT_TRUE(st.ended) << "the program did not end on the signal";
        EXPECT_FALSE(st.exited && st.code == 0)
            << "ended as if it had succeeded: " << st.describe();
        EXPECT_TRUE(terminal_given_back(fresh.term, before));
    }
}

// Standard input or output that is not a terminal: one message, status 9, terminal untouched.
TEST_F(PcExit, NoTerminalMeansUnknownVideoMode) {
    struct Case {
        const char *what;
        Stream in, out;
    };
    const Case cases[] = {
        {"no terminal at all", Stream::DevNull, Stream::Pipe},
        {"output to a pipe", Stream::Terminal, Stream::Pipe},
        {"input from /dev/null", Stream::DevNull, Stream::Terminal},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Pc fresh;
        fresh.term.feed(kShellScreen);
        Spawn s = fresh.spawn(scratch_dir());
        s.in = c.in;
        s.out = c.out;
        s.err = Stream::Pipe;
        fresh.start(s);
        ExitStatus st = fresh.term.wait_exit();
        ASSERT_TRUE(st.ended);
        EXPECT_TRUE(st.exited && st.code == 9) << st.describe();
        EXPECT_EQ(fresh.term.stderr_text(), "Unknown Video Mode.");
        EXPECT_EQ(fresh.term.stdout_text(), "");
        EXPECT_EQ(fresh.term.bytes_from_program(), 0u) << "wrote to the terminal";
        EXPECT_TRUE(terminal_given_back(fresh.term, before));
    }
}

// A wiring variable that cannot be used stops the program before the screen starts.
TEST_F(PcExit, WiringErrorStopsBeforeTheScreen) {
    TempDir dir;
    std::string locked = dir.path() + "/ttyLOCKED";
    std::ofstream(locked).put('x');
    chmod(locked.c_str(), 0);
    struct Case {
        std::string variable, value;
    };
    std::vector<Case> cases = {
        {"TALLIVER_COM1", "bogus:x"},
        {"TALLIVER_COM2", "bogus:x"},
        {"TALLIVER_COM4", "fd:notanumber"},
        {"TALLIVER_COM3", "tcp:nowhere"},
    };
    std::string plain = dir.path() + "/notatty";
    std::ofstream(plain).put('x');
    cases.push_back({"TALLIVER_COM2", plain});                      // not a serial device
    if (geteuid() != 0) cases.push_back({"TALLIVER_COM1", locked}); // exists, refuses to open
    for (const Case &c : cases) {
        SCOPED_TRACE(c.variable + "=" + c.value);
        Pc fresh;
        fresh.term.feed(kShellScreen);
        Spawn s = fresh.spawn(scratch_dir(), {c.variable + "=" + c.value});
        s.err = Stream::Pipe;
        fresh.start(s);
        ExitStatus st = fresh.term.wait_exit(5s);
        ASSERT_TRUE(st.ended) << "the program started in spite of the wiring\n"
                              << fresh.term.snapshot().dump();
        EXPECT_TRUE(st.exited && st.code == 2) << st.describe();
        std::string err = fresh.term.stderr_text();
        EXPECT_NE(err.find(c.variable), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
        EXPECT_TRUE(!err.empty() && err.back() == '\n') << err;
        EXPECT_EQ(fresh.term.bytes_from_program(), 0u) << "wrote to the terminal";
        EXPECT_TRUE(terminal_given_back(fresh.term, before));
    }
}

// The wiring error is the one line on standard error even when another port is a cable still
// waiting for its other end: the line's state is no message of its own there.
TEST_F(PcExit, WiringErrorIsTheOnlyLineWhileACableWaits) {
    Pc pc;
    Spawn s = pc.spawn(scratch_dir(), {"TALLIVER_COM1=cable:e2e-wiring-" + std::to_string(getpid()),
                                       "TALLIVER_COM3=bogus:x"});
    s.err = Stream::Pipe;
    pc.start(s);
    ExitStatus st = pc.term.wait_exit(5s);
    ASSERT_TRUE(st.ended) << "the program started in spite of the wiring";
    EXPECT_TRUE(st.exited && st.code == 2) << st.describe();
    std::string err = pc.term.stderr_text();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
    EXPECT_EQ(err.rfind("TALLIVER_COM3", 0), 0u) << err;
}

} // namespace
} // namespace e2e
