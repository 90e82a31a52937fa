// Raw mode and the alternate screen, and the terminal given back exactly as it was on every way
// out: normal exit, exit 9, SIGTERM, SIGHUP and the crash signals.
#include "platform/host/terminal.h"
#include "tests/platform/host/pty_term.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

using testpty::PtyTerm;

namespace {

void expect_same_settings(const termios &a, const termios &b) {
    EXPECT_EQ(a.c_iflag, b.c_iflag);
    EXPECT_EQ(a.c_oflag, b.c_oflag);
    EXPECT_EQ(a.c_cflag, b.c_cflag);
    EXPECT_EQ(a.c_lflag, b.c_lflag);
    EXPECT_EQ(0, memcmp(a.c_cc, b.c_cc, sizeof a.c_cc));
}

TEST(Terminal, StartIsRawAndRestoreGivesEverythingBack) {
    PtyTerm term(25, 80);
    termios before = term.slave_settings();
    term.with_terminal([] { host::terminal_write("hello", 5); });
    term.with_terminal([] {
        ASSERT_TRUE(host::terminal_start());
        EXPECT_TRUE(host::terminal_started());
        EXPECT_TRUE(host::terminal_start()); // idempotent
    });
    termios raw = term.slave_settings();
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)); // Ctrl-C arrives as a byte
    EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON));
    EXPECT_FALSE(raw.c_oflag & OPOST);
    EXPECT_EQ(raw.c_cc[VMIN], 0);
    EXPECT_TRUE(term.altscreen());
    EXPECT_FALSE(term.cursor_visible());
    term.with_terminal([] {
        host::terminal_write("\x1b[1;1H\x1b[44mjunk\x1b[4 q", 20);
        host::terminal_restore();
        EXPECT_FALSE(host::terminal_started());
    });
    expect_same_settings(before, term.slave_settings());
    EXPECT_FALSE(term.altscreen());
    EXPECT_TRUE(term.cursor_visible());
    EXPECT_EQ(term.row_text(0, 0, 6), "hello ");
    EXPECT_EQ(term.cell(0, 0).bg, -1); // normal colours again
    EXPECT_EQ(term.cursor_row(), 0);
    EXPECT_EQ(term.cursor_col(), 5);
    EXPECT_EQ(term.with_terminal([] { host::terminal_restore(); }), ""); // idempotent
}

TEST(Terminal, NotATerminalIsNotTouched) {
    int saved = dup(0), null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    bool usable = host::terminal_usable(), started = host::terminal_start();
    dup2(saved, 0);
    close(saved);
    close(null);
    EXPECT_FALSE(usable);
    EXPECT_FALSE(started);
    EXPECT_FALSE(host::terminal_started());
}

TEST(Terminal, WindowChangeIsReportedOnce) {
    PtyTerm term(25, 80);
    term.with_terminal([] {
        ASSERT_TRUE(host::terminal_start());
        EXPECT_FALSE(host::terminal_resized());
        raise(SIGWINCH);
        EXPECT_TRUE(host::terminal_resized());
        EXPECT_FALSE(host::terminal_resized());
        host::terminal_restore();
    });
}

enum class Way { Exit0, Exit9, Term, Hangup, Segv, Abort, Bus, Fpe };

struct WayCase {
    Way way;
    int exit_status; // -1: killed by `signal`
    int signal;
};

// A child takes the pty over as its terminal and leaves in the given way.
[[noreturn]] void child(int slave, Way way) {
    dup2(slave, 0);
    dup2(slave, 1);
    if (!host::terminal_start()) _exit(77);
    host::terminal_write("\x1b[41mX", 6);
    switch (way) {
    case Way::Exit0: std::exit(0);
    case Way::Exit9: std::exit(9);
    case Way::Term: raise(SIGTERM); break;
    case Way::Hangup: raise(SIGHUP); break;
    case Way::Segv: raise(SIGSEGV); break;
    case Way::Abort: std::abort();
    case Way::Bus: raise(SIGBUS); break;
    case Way::Fpe: raise(SIGFPE); break;
    }
    _exit(78); // the signal should have ended the child
}

TEST(Terminal, RestoredOnEveryWayOut) {
    const WayCase cases[] = {
        {Way::Exit0, 0, 0},        {Way::Exit9, 9, 0},       {Way::Term, -1, SIGTERM},
        {Way::Hangup, -1, SIGHUP}, {Way::Segv, -1, SIGSEGV}, {Way::Abort, -1, SIGABRT},
        {Way::Bus, -1, SIGBUS},    {Way::Fpe, -1, SIGFPE},
    };
    for (const WayCase &c : cases) {
        SCOPED_TRACE(int(c.way));
        PtyTerm term(25, 80);
        termios before = term.slave_settings();
        fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) child(term.slave_fd(), c.way);
        int status = 0;
        std::string sent;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitpid(pid, &status, WNOHANG) == 0) {
            sent += term.drain();
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                FAIL() << "child did not end";
            }
        }
        sent += term.drain();
        term.feed(sent);
        if (c.exit_status >= 0) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), c.exit_status);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
            EXPECT_EQ(WTERMSIG(status), c.signal);
        }
        expect_same_settings(before, term.slave_settings());
        EXPECT_FALSE(term.altscreen());
        EXPECT_TRUE(term.cursor_visible());
        EXPECT_EQ(term.cell(0, 0).ch, U' '); // the main screen as it was
    }
}

} // namespace
