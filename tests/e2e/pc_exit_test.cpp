// talliver_pc gives the user's terminal back as it found it, and refuses what it cannot run on.
#include "tests/e2e/pc_common.h"

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>

namespace e2e {
namespace {

class PcExit : public testing::Test {
  protected:
    // Started from the shell's screen, the menu waiting.
    static testing::AssertionResult start_at_menu(Pc &pc, std::vector<std::string> env = {}) {
        pc.term.feed(kShellScreen);
        pc.start(scratch_dir(), std::move(env));
        if (auto r = pc.term.wait_text("Q -- Quit", 13, 25); !r) return r;
        return pc.term.wait_cursor(6, 29);
    }
    Snapshot before = shell_screen();
};

TEST_F(PcExit, QuitGivesTheTerminalBack) {
    // Also with a cable that has no other end: the line's wait leaves no trace on the screen.
    const std::string cable = "cable:e2e-quit-" + std::to_string(getpid());
    const std::pair<const char *, std::string> cases[] = {{"Q", ""}, {"q", cable}};
    for (const auto &[quit, wiring] : cases) {
        SCOPED_TRACE(std::string(quit) + (wiring.empty() ? " socket pair" : " " + wiring));
        Pc fresh;
        std::vector<std::string> env;
        if (!wiring.empty()) env.push_back("TALLIVER_COM1=" + wiring);
        ASSERT_TRUE(start_at_menu(fresh, env));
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
        ASSERT_TRUE(start_at_menu(fresh));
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
    for (const NoTerminal &c : kNoTerminals) {
        SCOPED_TRACE(c.what);
        Pc fresh;
        ASSERT_NO_FATAL_FAILURE(check_unknown_video_mode(fresh, scratch_dir(), c, before));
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
