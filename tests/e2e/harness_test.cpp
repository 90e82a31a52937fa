// The harness itself, driven with bash: what the emulator reads is what the program wrote.
#include "tests/e2e/harness.h"

#include <poll.h>
#include <sys/socket.h>

#include <csignal>
#include <fcntl.h>

namespace e2e {
namespace {

// Runs short bash scripts on the harness's pseudo-terminal and compares what it reports with what
// each script is known to do. sh() wraps a script for bash -c, and a test hands it to a Terminal
// or Pair. Output arrives through a reader thread, so a test waits for the expected text, or for
// the exit, before it looks at a snapshot. Scripts examined while they run end in a sleep that
// keeps the child alive, and the Terminal's destructor kills it.
Spawn sh(const std::string &script) {
    return Spawn{"/bin/bash", {"-c", script}};
}

TEST(E2eHarness, TextLandsAtItsPositionAndTheCursorFollows) {
    Terminal t;
    // The escape counts from 1 and the harness from 0: 3;5 is row 2, column 4, and five letters
    // later the cursor stands in column 9.
    t.start(sh("printf 'hello\\033[3;5Hworld'; sleep 30"));
    ASSERT_TRUE(t.wait_text("hello", 0, 0));
    ASSERT_TRUE(t.wait_text("world", 2, 4));
    EXPECT_TRUE(t.wait_cursor(2, 9));
    EXPECT_TRUE(t.running());
}

// SGR colours have red in bit 0 and blue in bit 2, PC colours the other way round: 34 (blue, 4) is
// expected as 1, 43 (yellow, 3) as 6, and 91 (bright red) as 4 + 8 = 12.
struct ColourCase {
    const char *sgr; // attributes written before "X"
    uint8_t fg, bg;  // PC colours shown
    bool highlighted;
};

TEST(E2eHarness, ColoursAreReadAsPcColoursWithReverseApplied) {
    const ColourCase cases[] = {
        {"0", 7, 0, false},
        {"30;47", 0, 7, true},
        {"7", 0, 7, true},
        {"37;40", 7, 0, false},
        {"34;43", 1, 6, false},
        {"91;44", 12, 1, false},
        {"38;5;1;48;5;7", 4, 7, false},
    };
    std::string script = "printf '";
    // The leading 0 resets the attributes, so no case inherits from the one before; case i is the
    // X in column i.
    for (const ColourCase &c : cases)
        script += std::string("\\033[0;") + c.sgr + "mX";
    script += "\\033[0m'; sleep 30";
    Terminal t;
    t.start(sh(script));
    ASSERT_TRUE(t.wait_text(std::string(std::size(cases), 'X'), 0, 0));
    Snapshot s = t.snapshot();
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].sgr);
        EXPECT_EQ(s.at(0, int(i)).fg, cases[i].fg);
        EXPECT_EQ(s.at(0, int(i)).bg, cases[i].bg);
        EXPECT_EQ(s.at(0, int(i)).highlighted(), cases[i].highlighted);
    }
}

TEST(E2eHarness, BoxDrawingReadsBackAsCodePage437) {
    Terminal t;
    t.start(sh("printf '\\342\\224\\214\\342\\225\\220\\342\\225\\227\\342\\224\\202'; sleep 30"));
    ASSERT_TRUE(t.wait_text("┌═╗│", 0, 0));
    EXPECT_EQ(t.snapshot().cp437(0, 0, 4), "\xDA\xCD\xBB\xB3");
    // The round trip fails if two of these codes share a character, since the way back can give
    // only one of them.
    for (int code = 1; code < 256; code++)
        if (code != 32) {
            EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(uint8_t(code))), code);
        }
}

TEST(E2eHarness, CursorVisibilityShapeAndAlternateScreenAreTracked) {
    Terminal t;
    t.feed("user$ talliver\r\n");
    // Switching screens leaves the cursor on row 1, below the fed line, so \033[H must bring it
    // home for ALT to land at 0, 0.
    t.start(sh("printf '\\033[?1049h\\033[H\\033[?25l\\033[4 qALT'; sleep 30"));
    ASSERT_TRUE(t.wait_text("ALT", 0, 0));
    Snapshot s = t.snapshot();
    EXPECT_TRUE(s.altscreen);
    EXPECT_FALSE(s.cursor_visible);
    EXPECT_EQ(s.cursor_shape, CursorShape::Underline);
    EXPECT_TRUE(s.pen_plain);

    Terminal coloured;
    coloured.start(sh("printf '\\033[7;31mX'; sleep 30"));
    ASSERT_TRUE(coloured.wait_text("X", 0, 0));
    EXPECT_FALSE(coloured.snapshot().pen_plain);

    Terminal keys;
    std::string plain_keys = keys.snapshot().key_modes;
    // K is written after the mode switch, so once it shows, the emulator has already handled the
    // switch.
    keys.start(sh("printf '\\033[?1hK'; sleep 30")); // application cursor keys
    ASSERT_TRUE(keys.wait_text("K", 0, 0));
    EXPECT_NE(keys.snapshot().key_modes, plain_keys);

    Terminal back;
    back.feed("user$ talliver\r\n");
    back.start(sh("printf '\\033[?1049h\\033[?25lALT\\033[?25h\\033[?1049l'"));
    ASSERT_TRUE(back.wait_exit().exited);
    s = back.snapshot();
    EXPECT_FALSE(s.altscreen);
    EXPECT_TRUE(s.cursor_visible);
    EXPECT_TRUE(s.has_text_at("user$ talliver", 0, 0));
    EXPECT_FALSE(s.contains("ALT"));
    // Leaving the alternate screen restores the saved cursor: the fed line ended in CR LF, hence
    // row 1, column 0.
    EXPECT_EQ(s.cursor_row, 1);
    EXPECT_EQ(s.cursor_col, 0);
}

TEST(E2eHarness, KeysArriveAsTheBytesAnXtermSends) {
    Terminal t;
    // Without raw mode Ctrl-C would raise SIGINT and Enter would be read as 0a. head stops after
    // six bytes: three single keys and the three of Up.
    t.start(sh("stty raw -echo; head -c 6 | od -An -tx1; sleep 30"));
    ASSERT_TRUE(t.wait_quiet(200ms));
    t.send(std::string(key::Backspace) + key::Enter + key::CtrlC + key::Up);
    EXPECT_TRUE(t.wait_text_anywhere("7f 0d 03 1b 5b 41"));
}

TEST(E2eHarness, ExitStatusAndSignalsAreReported) {
    Terminal code;
    code.start(sh("exit 3"));
    ExitStatus st = code.wait_exit();
    EXPECT_TRUE(st.ended && st.exited);
    EXPECT_EQ(st.code, 3);

    for (int sig : {SIGTERM, SIGHUP}) {
        Terminal t;
        // exec puts sleep in bash's place under the same pid, so the signal hits the very process
        // whose end is reported.
        t.start(sh("printf ready; exec sleep 30"));
        ASSERT_TRUE(t.wait_text("ready", 0, 0));
        t.signal(sig);
        st = t.wait_exit();
        EXPECT_TRUE(st.ended);
        EXPECT_FALSE(st.exited);
        EXPECT_EQ(st.signal, sig) << st.describe();
    }

    Terminal stuck;
    stuck.start(sh("exec sleep 30"));
    EXPECT_FALSE(stuck.wait_exit(100ms).ended); // the wait is bounded
}

TEST(E2eHarness, StandardStreamsCanBePipesOrNull) {
    Terminal t;
    Spawn s = sh("test -t 0 || printf 'in:notty '; test -t 1 || printf 'out:notty'; "
                 "printf oops >&2; exit 9");
    s.in = Stream::DevNull;
    s.out = Stream::Pipe;
    s.err = Stream::Pipe;
    t.start(s);
    ExitStatus st = t.wait_exit();
    EXPECT_EQ(st.code, 9);
    EXPECT_EQ(t.stdout_text(), "in:notty out:notty");
    EXPECT_EQ(t.stderr_text(), "oops");
    EXPECT_EQ(t.bytes_from_program(), 0u);
}

TEST(E2eHarness, EnvironmentWorkingDirectoryAndWindowSize) {
    TempDir dir;
    Terminal t(30, 100);
    // ${TALLIVER_COM1-unset} gives "unset" only when the variable is absent; an empty one would
    // print nothing.
    Spawn s = sh("printf '%s|%s|%s|%s|' \"$TERM\" \"$XDG_RUNTIME_DIR\" \"$(pwd)\" "
                 "\"${TALLIVER_COM1-unset}\"; stty size; sleep 30");
    s.cwd = dir.path();
    s.env = {"TALLIVER_COM1"};
    t.start(s);
    std::string want = "xterm-256color|" + runtime_dir() + "|" + dir.path() + "|unset|30 100";
    EXPECT_TRUE(t.wait_text_anywhere(want));
    EXPECT_NE(runtime_dir().find("talliver-e2e-run-"), std::string::npos);
}

TEST(E2eHarness, OnlyTheDescriptorsAskedForAreInherited) {
    int sv[2], stray[2];
    // The flags are the reverse of the wanted outcome: the socket to be inherited is close-on-exec
    // and the stray pipe is not, so keep_fds alone must decide.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ASSERT_EQ(pipe(stray), 0); // not close-on-exec, and still not passed on
    Terminal t;
    std::string n = std::to_string(sv[1]), m = std::to_string(stray[0]);
    Spawn s = sh("printf ping >&" + n + "; test -e /proc/self/fd/" + m +
                 " && printf leaked || printf clean; sleep 30");
    s.keep_fds = {sv[1]};
    t.start(s);
    EXPECT_TRUE(t.wait_text("clean", 0, 0));
    char buf[4] = {};
    pollfd p{sv[0], POLLIN, 0};
    // Bounds the wait to 10 seconds; the read alone would block if nothing came.
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    ASSERT_EQ(read(sv[0], buf, 4), 4) << "the inherited socket did not carry the bytes";
    EXPECT_EQ(std::string(buf, 4), "ping");
    for (int fd : {sv[0], sv[1], stray[0], stray[1]})
        close(fd);
}

TEST(E2eHarness, TermiosBeforeAndAfterAreCompared) {
    Terminal rude;
    rude.start(sh("stty raw -echo"));
    rude.wait_exit();
    // Modes belong to the terminal, not the process, so what stty set outlasts its exit.
    EXPECT_FALSE(same_termios(rude.termios_before(), rude.slave_termios()));
    Terminal untouched;
    untouched.start(sh("true"));
    untouched.wait_exit();
    EXPECT_TRUE(same_termios(untouched.termios_before(), untouched.slave_termios()));
}

TEST(E2eHarness, PairJoinsTwoProgramsBySocket) {
    Pair p;
    // #fd: strips the prefix from fd:N, leaving the number to redirect to.
    p.start(sh("printf hello >&${TALLIVER_COM1#fd:}; sleep 30"),
            sh("head -c 5 <&${TALLIVER_COM1#fd:}; sleep 30"));
    EXPECT_TRUE(p.b.wait_text("hello", 0, 0));
}

TEST(E2eHarness, ScreenModelComparesCellsAndColours) {
    Terminal t;
    t.start(sh("printf '\\342\\224\\214\\342\\224\\200\\342\\224\\220\\r\\n"
               "\\342\\224\\202\\033[7mA\\033[0m\\342\\224\\202\\r\\n"
               "\\342\\224\\224\\342\\224\\200\\342\\224\\230'; sleep 30"));
    ScreenModel m;
    m.frame(0, 0, 2, 2, 1);
    m.put(1, 1, "A", true);
    EXPECT_TRUE(
        t.wait_until([&](const Snapshot &s) { return bool(screen_matches(s, m)); }, "the frame"));

    // Differs in both respects, the frame in its characters and the A only in its highlight, so
    // the message must report both.
    ScreenModel wrong = m;
    wrong.put(1, 1, "A", false);
    wrong.frame(0, 0, 2, 2, 2);
    testing::AssertionResult r = screen_matches(t.snapshot(), wrong);
    EXPECT_FALSE(r);
    EXPECT_NE(std::string(r.message()).find("expected |╔═╗"), std::string::npos) << r.message();
    EXPECT_NE(std::string(r.message()).find("colours"), std::string::npos);
}

TEST(E2eHarness, FailedWaitShowsTheWholeScreen) {
    Terminal t;
    t.start(sh("printf 'something else'; sleep 30"));
    ASSERT_TRUE(t.wait_text("something else", 0, 0));
    // This wait is meant to fail, so a short limit replaces the default 10 seconds.
    testing::AssertionResult r = t.wait_text("missing", 5, 5, 100ms);
    EXPECT_FALSE(r);
    std::string msg = r.message();
    EXPECT_NE(msg.find("\"missing\" at row 5, column 5"), std::string::npos);
    EXPECT_NE(msg.find(" 0 |something else"), std::string::npos) << msg;
    EXPECT_NE(msg.find("program: running"), std::string::npos) << msg;
}

} // namespace
} // namespace e2e
