// The waits: sleeps end when a source or the keyboard has something, flush hooks run before
// every sleep, and idle time is slept off only once a millisecond of it has gathered.
#include "platform/host/keyboard.h"
#include "platform/host/terminal.h"
#include "platform/host/wait.h"
#include "tests/platform/host/pty_term.h"
#include "tests/platform/host/sim_clock.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int64_t kLong = 5000000; // bounds every sleep below; none should take this long

// Hooks are added for the whole process; these point at whatever the current test wants.
int flushes = 0, ticks = 0;

void install_counters() {
    static bool done = false;
    if (done) return;
    done = true;
    host::add_flush_hook([] { flushes++; });
    host::add_tick_hook([] { ticks++; });
}

struct SocketPair {
    int fd[2];
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~SocketPair() {
        close(fd[0]);
        close(fd[1]);
    }
};

TEST(Wait, SourceWakesTheSleepAndFlushRunsFirst) {
    install_counters();
    SocketPair s;
    int id = host::add_wait_source([&](short &events) {
        events = POLLIN;
        return s.fd[0];
    });
    ASSERT_EQ(write(s.fd[1], "x", 1), 1);
    int before = flushes;
    int64_t start = host::now_us();
    host::sleep_until_ready(kLong);
    EXPECT_LT(host::now_us() - start, kLong);
    EXPECT_EQ(flushes, before + 1);
    host::remove_wait_source(id);
}

TEST(Wait, RemovedSourceIsNoLongerAsked) {
    SocketPair s;
    int asked = 0;
    int id = host::add_wait_source([&](short &) {
        asked++;
        return s.fd[0];
    });
    host::sleep_until_ready(0);
    EXPECT_EQ(asked, 1);
    host::remove_wait_source(id);
    host::sleep_until_ready(0);
    EXPECT_EQ(asked, 1);
}

TEST(Wait, SourceWithoutFdIsSkipped) {
    int asked = 0;
    int id = host::add_wait_source([&](short &) {
        asked++;
        return -1;
    });
    host::sleep_until_ready(1000);
    EXPECT_EQ(asked, 1); // asked before every sleep
    host::remove_wait_source(id);
}

TEST(Wait, IdleSleepsOnlyOnce160MicrosecondsHaveGathered) {
    install_counters();
    host::activity();
    int before = flushes;
    for (int i = 0; i < 19; i++) // 152 µs
        host::idle(8);
    EXPECT_EQ(flushes, before);
    host::idle(8); // 160 µs: a sleep, and so a flush
    EXPECT_EQ(flushes, before + 1);
    host::activity(); // found data: what gathered is forgotten
    for (int i = 0; i < 19; i++)
        host::idle(8);
    EXPECT_EQ(flushes, before + 1);
}

// A sleep that a source timed (a line whose bytes are due then) pays off what was owed and leaves
// no credit: when it ends before the bytes came, the next idle polls sleep on the line again
// soon, instead of polling on through credit and seeing the bytes late.
TEST(Wait, TimedSleepLeavesNoCredit) {
    testclock::SimClock clock;
    install_counters();
    bool timed = true;
    int id = host::add_wait_source([&](short &) {
        if (timed) host::sleep_for(3000);
        return -1;
    });
    host::activity();
    int before = flushes;
    for (int i = 0; i < 20; i++) // 160 us: a sleep of 3 ms, timed by the source
        host::idle(8);
    EXPECT_EQ(flushes, before + 1);
    EXPECT_EQ(clock.slept_us(), 3000); // as the source timed it, not the idle chunk
    timed = false;
    for (int i = 0; i < 20; i++) // 160 us more: owed again, so a sleep again
        host::idle(8);
    EXPECT_EQ(flushes, before + 2);
    host::remove_wait_source(id);
    host::activity();
}

// Busy polls (data found on every one) run the tick hooks every 20 ms, and not more often.
TEST(Wait, TickHookRunsWhileBusy) {
    testclock::SimClock clock; // the hooks are next due 20 ms from now
    install_counters();
    int before = ticks;
    clock.step(19999);
    host::activity();
    EXPECT_EQ(ticks, before);
    clock.step(1);
    host::activity();
    EXPECT_EQ(ticks, before + 1);
    clock.step(19999);
    host::activity();
    EXPECT_EQ(ticks, before + 1);
    clock.step(1);
    host::activity();
    EXPECT_EQ(ticks, before + 2);
}

TEST(Wait, KeyboardWakesTheSleepAndIsReadAtOnce) {
    testpty::PtyTerm term(25, 80);
    term.with_terminal([&] {
        ASSERT_TRUE(host::terminal_start());
        term.type("k");
        int64_t start = host::now_us();
        host::sleep_until_ready(kLong);
        EXPECT_LT(host::now_us() - start, kLong);
        // The byte was taken from stdin by the wait itself, so the next sleep sleeps.
        pollfd p{0, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 0), 0);
        host::KeyEvent e;
        ASSERT_TRUE(host::keyboard_next(e));
        EXPECT_EQ(e.byte, 'k');
        host::terminal_restore();
    });
}

TEST(Wait, MonotonicClock) {
    int64_t a = host::now_us(), b = host::now_us();
    EXPECT_GE(b, a);
    EXPECT_GT(a, 0);
}

} // namespace
