// Console input, break, time of day, standard output and the DOS environment.
#include "layer/dos.h"
#include "platform/dos_posix/dos_platform.h"
#include "tests/platform/dos_posix/dos_fakes.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

void fixed_clock(unsigned char *h, unsigned char *m, unsigned char *s, unsigned char *c) {
    *h = 23, *m = 59, *s = 58, *c = 99;
}

// Runs dosplat::init with the test's own stdout put back afterwards.
struct InitScope {
    FILE *saved = stdout;
    InitScope() { dosplat::init(dosplat::drive_roots_from_env()); }
    ~InitScope() { stdout = saved; }
};

} // namespace

TEST(Console, KeysComeFromTheMachineQueue) {
    testdev::keys = {'a', 0, 59};
    EXPECT_NE(dos_key_waiting(), 0);
    EXPECT_EQ(dos_read_key(), 'a');
    EXPECT_EQ(dos_read_key_checked(), 0);
    EXPECT_EQ(dos_read_key(), 59);
    EXPECT_EQ(dos_key_waiting(), 0);
}

TEST(Console, BreakSignalsAreIgnored) {
    dos_ignore_break();
    for (int sig : {SIGINT, SIGQUIT, SIGTSTP}) {
        struct sigaction sa;
        ASSERT_EQ(sigaction(sig, nullptr, &sa), 0);
        EXPECT_EQ(sa.sa_handler, SIG_IGN) << sig;
    }
    raise(SIGINT); // and the process goes on
}

TEST(Console, TimeOfDay) {
    dosplat::set_clock_for_test(fixed_clock);
    dos_time t;
    dos_get_time(&t);
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
    EXPECT_EQ(t.second, 58);
    EXPECT_EQ(t.hundredths, 99);
    dosplat::set_clock_for_test(nullptr);
    // The same clock as the stand-in's: time() is a coarse clock that can lag it by a tick.
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t before = ts.tv_sec;
    dos_get_time(&t);
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t after = ts.tv_sec;
    struct tm lo, hi;
    localtime_r(&before, &lo);
    localtime_r(&after, &hi);
    int got = (t.hour * 60 + t.minute) * 60 + t.second;
    int from = (lo.tm_hour * 60 + lo.tm_min) * 60 + lo.tm_sec;
    int to = (hi.tm_hour * 60 + hi.tm_min) * 60 + hi.tm_sec;
    if (from <= to) { // local time of day, unless midnight passed in between
        EXPECT_GE(got, from);
        EXPECT_LE(got, to);
    }
    EXPECT_LE(t.hundredths, 99);
}

TEST(Console, ClockBusyWaitsLetTheMachineIdle) {
    testdev::idles = 0;
    dos_time t;
    for (int i = 0; i < 100; i++)
        dos_get_time(&t);
    EXPECT_GT(testdev::idles, 0);
}

TEST(Console, StandardOutputGoesToTheConsoleDevice) {
    InitScope scope;
    testdev::console.clear();
    printf("Port: COM%1d\n", 1);
    EXPECT_EQ(testdev::console, "Port: COM1\r\n"); // at once: no buffering
    fputs("a\n\nb", stdout);
    EXPECT_EQ(testdev::console, "Port: COM1\r\na\r\n\r\nb");
}

TEST(Console, EnvironmentPathInDosForm) {
    dostest::TempTree t;
    t.dir("bin");
    dostest::use_drives(t.root, t.root);
    setenv("PATH", ("/usr/bin:" + t.at("bin") + ":rel").c_str(), 1);
    setenv("TALLIVER_TEST_VALUE", "kept", 1);
    {
        InitScope scope;
        std::string want = "C:\\USR\\BIN;C:\\TMP\\" + t.root.substr(5) + "\\BIN";
        for (char &c : want)
            c = static_cast<char>(toupper(c));
        ASSERT_TRUE(dos_getenv("PATH"));
        EXPECT_EQ(std::string(dos_getenv("PATH")), want);
        EXPECT_STREQ(dos_getenv("TALLIVER_TEST_VALUE"), "kept");
        EXPECT_EQ(dos_getenv("TALLIVER_NOT_SET"), nullptr);
    }
    std::string host_path = getenv("PATH");
    unsetenv("PATH");
    {
        InitScope scope;
        EXPECT_EQ(dos_getenv("PATH"), nullptr);
    }
    setenv("PATH", host_path.c_str(), 1);
}
