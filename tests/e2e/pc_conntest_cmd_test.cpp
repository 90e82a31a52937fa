// talliver_pc on a real terminal emulator: "T", the loopback test of the chip and the remote
// connect test, against nobody, against a second copy and against a peer whose text is damaged.
#include "tests/e2e/pc_commands.h"

#include <poll.h>

#include <cstring>

namespace e2e {
namespace {

const std::string kPattern = "ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\nZYXWVUTSRQPONMLKJIHGFEDCBA\r\n";

testing::AssertionResult wait_remote_waiting(Terminal &t, const ScreenModel &m) {
    testing::AssertionResult r =
        t.wait_until([&](const Snapshot &s) { return screen_matches(s, m, false); },
                     "the remote test waiting, no counters shown");
    if (!r)
        return testing::AssertionFailure()
               << r.message() << screen_matches(t.snapshot(), m).message();
    return r;
}

// The three counters on row 15 ("" when nothing is shown there).
std::string counters(const Snapshot &s) {
    std::string t = s.text(15, 32, 20);
    return t.find_first_not_of(' ') == std::string::npos ? "" : t;
}

long shown_xferd(const Snapshot &s) {
    std::string t = s.text(15, 32, 6);
    return t.find_first_not_of(' ') == std::string::npos ? -1 : std::stol(t);
}

// Reads from a descriptor until `want` bytes came or the line stays silent for `quiet`.
std::string read_line(int fd, size_t want, Millis quiet = 2s) {
    std::string got;
    char buf[512];
    while (got.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(quiet.count())) <= 0) break;
        ssize_t n = read(fd, buf, std::min(sizeof buf, want - got.size()));
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

void write_all(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(n, 0) << strerror(errno);
        done += size_t(n);
    }
}

class PcTestCmd : public testing::Test {
  protected:
    void SetUp() override {
        dir = dos_path(base.path());
        if (dir.empty()) GTEST_SKIP() << base.path() << " has no plain 8.3 form on this machine";
    }
    TempDir base{"/tmp", "E2"};
    std::string dir;
};

// Nobody at the other end, either a cable with no second program or a socket nobody answers:
// the chip hands the loopback text back, so that part passes, and the remote test waits with no
// counters. On the socket the program offers the whole text after each silence, and none of
// the loopback text has reached the line.
TEST_F(PcTestCmd, NoPeerLoopbackPassesAndRemoteWaits) {
    const std::string cable = "cable:e2e-cmds-t-" + std::to_string(getpid()) + "-" +
                              std::filesystem::path(base.path()).filename().string();
    for (const std::string &wiring : {cable, std::string()}) {
        SCOPED_TRACE(wiring.empty() ? "socket pair" : wiring);
        Pc pc;
        std::vector<std::string> env;
        if (!wiring.empty()) env.push_back("TALLIVER_COM1=" + wiring);
        pc.start(base.path(), env);
        ASSERT_TRUE(wait_menu(pc.term, main_screen(dir)));
        pc.term.send("T");
        ScreenModel m = remote_waiting_screen(dir);
        ASSERT_TRUE(wait_remote_waiting(pc.term, m));
        if (wiring.empty()) {
            std::string line = read_line(pc.line(), 3 * kPattern.size());
            EXPECT_EQ(line, kPattern + kPattern + kPattern);
        } else {
            // A poll limit is about half a second; after a few of them still only waiting.
            ASSERT_TRUE(pc.term.wait_quiet(1500ms));
        }
        EXPECT_TRUE(screen_matches(pc.term.snapshot(), m));
        pc.term.send(key::Esc);
        EXPECT_TRUE(wait_menu(pc.term, main_screen(dir)));
    }
}

// Two copies testing against each other: both connect, "Xfer'd" rises (it is written at 1, 33,
// 65, ...), nothing counts as garbled, and "Passed" stands after the remote test's title once
// 2000 characters in a row have matched.
TEST_F(PcTestCmd, TwoCopiesConnectAndPass) {
    std::string a_dir = base.make_dir("A"), b_dir = base.make_dir("B");
    Pair pair;
    pair.start(spawn_in(TALLIVER_PC, a_dir), spawn_in(TALLIVER_PC, b_dir));
    Terminal *ends[] = {&pair.a, &pair.b};
    for (Terminal *t : ends)
        ASSERT_TRUE(wait_menu(*t, main_screen(dos_path(t == &pair.a ? a_dir : b_dir))));
    for (Terminal *t : ends)
        t->send("T");
    for (Terminal *t : ends) {
        SCOPED_TRACE(t == &pair.a ? "first copy" : "second copy");
        EXPECT_TRUE(t->wait_until(
            [](const Snapshot &s) {
                return s.has_text_at("*", 15, 24) && s.has_text_at(" ", 15, 14) &&
                       shown_xferd(s) >= 33;
            },
            "connected, with Xfer'd at 33 or more"));
        long first = shown_xferd(t->snapshot());
        EXPECT_EQ(first % 32, 1) << "Xfer'd is written at 1, 33, 65, ...";
        EXPECT_TRUE(t->wait_until([&](const Snapshot &s) { return shown_xferd(s) > first; },
                                  "Xfer'd rising above " + std::to_string(first)));
        EXPECT_TRUE(t->wait_text("Remote System Connect Test... Passed", 10, 0, 30s));
        Snapshot s = t->snapshot();
        EXPECT_GE(shown_xferd(s), 1985) << "Passed before 2000 characters\n" << s.dump();
        EXPECT_EQ(s.text(15, 46, 6), "     0") << "no garbled characters on a socket";
    }
    for (Terminal *t : ends)
        t->send(key::Esc);
    for (Terminal *t : ends)
        EXPECT_TRUE(t->wait_text("Press:", 6, 22));
}

// A peer that sends the text with damage in it; what it sends is built so that every counter
// is known when the other end stops and the program shows them all.
TEST_F(PcTestCmd, DamagedTextMovesErrorsAndMissed) {
    const std::string good = kPattern;
    // A digit instead of the "B" before the last "A": one error; the "A" is in step again.
    std::string garbled = kPattern;
    garbled[52] = '5';
    // The "C" of the backward line lost: the "B" after it is one missed letter.
    std::string lost = kPattern;
    lost.erase(51, 1);
    // The first "B" lost and a "K" garbled: every letter from the "C" up to the next "A" is
    // missed (7 + 15 + 25 = 47, plus the "C" itself), the digit among them is an error, and the
    // line ends in between count as nothing.
    std::string torn = kPattern;
    torn[10] = '7';
    torn.erase(1, 1);
    struct Part {
        const std::string *copy;
        int times;
    };
    const Part parts[] = {{&good, 1}, {&garbled, 17}, {&lost, 18}, {&torn, 1}, {&good, 2}};
    std::string stream;
    for (const Part &p : parts)
        for (int i = 0; i < p.times; i++)
            stream += *p.copy;
    // The first "A" of a connection is not counted: 55 + 17 * 53 + 18 * 52 + 2 + 2 * 56 in
    // step. Errors: 17 + 1. Missed: 18 + 48, and 1 more when the text stops.
    const std::string expected = "  2006     67     18";

    Pc pc;
    pc.start(base.path());
    ASSERT_TRUE(wait_menu(pc.term, main_screen(dir)));
    pc.term.send("T");
    ASSERT_TRUE(wait_remote_waiting(pc.term, remote_waiting_screen(dir)));
    write_all(pc.line(), stream);
    EXPECT_TRUE(pc.term.wait_until(
        [&](const Snapshot &s) {
            return counters(s) == expected && s.has_text_at("*", 15, 14) &&
                   s.has_text_at(" ", 15, 24);
        },
        "Xfer'd, Missed, Errors shown as \"" + expected + "\", waiting again"));
    EXPECT_TRUE(pc.term.snapshot().has_text_at("Remote System Connect Test...       ", 10, 0))
        << "no run of 2000 in this text";
    pc.term.send("x"); // any other key is dropped
    ASSERT_TRUE(pc.term.wait_quiet(700ms));
    EXPECT_EQ(counters(pc.term.snapshot()), expected);
    pc.term.send(key::Esc);
    EXPECT_TRUE(wait_menu(pc.term, main_screen(dir)));
}

} // namespace
} // namespace e2e
