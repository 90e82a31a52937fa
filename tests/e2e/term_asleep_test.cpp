// Both editions on one cable of their own stay asleep while they wait: at their menus, and each
// in R with the other at its menu (the other side then has bytes on its line that it does not
// read). Not a measurement: the bound is many times what a waiting program uses and far below
// what a busy loop does in the same time.
#include "tests/e2e/term_common.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace e2e {
namespace {

constexpr double WATCH_S = 3.0;
constexpr double BOUND_S = 0.6; // 20% of a core over the watch; a busy loop takes ~100%

double cpu_seconds(pid_t pid) { // user and system time of a running child
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2)); // after "pid (name) "
    std::string f;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; i++) {
        if (i == 14) utime = std::stoul(f);
        if (i == 15) stime = std::stoul(f);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

testing::AssertionResult at_the_menu(Terminal &t) {
    return t.wait_until([](const Snapshot &s) { return at_menu(s) && s.cursor_visible; },
                        "the main menu");
}

class Asleep : public testing::Test {
  protected:
    Spawn on_cable(const char *program, TempDir &dir) {
        Spawn s = spawn_in(program, dir.path());
        s.env = {"TALLIVER_COM1=cable:e2e-asleep-" + std::to_string(getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name()};
        return s;
    }
    // The CPU each program uses over the watch, as "talliver_pc 0.01 s, talliver_term 0.02 s".
    void expect_asleep(const char *state) {
        double pc0 = cpu_seconds(pc.pid()), term0 = cpu_seconds(term.pid());
        std::this_thread::sleep_for(std::chrono::duration<double>(WATCH_S));
        double pc_used = cpu_seconds(pc.pid()) - pc0, term_used = cpu_seconds(term.pid()) - term0;
        EXPECT_LT(pc_used, BOUND_S) << "talliver_pc, " << state;
        EXPECT_LT(term_used, BOUND_S) << "talliver_term, " << state;
    }

    TempDir pc_dir{"", "talliver-e2e-pc-"}, term_dir{"", "talliver-e2e-term-"};
    Terminal pc{25, 80}, term{25, 80};
};

TEST_F(Asleep, AtTheMenusAndInReceiveWithTheOtherAtItsMenu) {
    pc.start(on_cable(TALLIVER_PC, pc_dir));
    term.start(on_cable(TALLIVER_TERM, term_dir));
    ASSERT_TRUE(at_the_menu(pc));
    ASSERT_TRUE(at_the_menu(term));
    expect_asleep("both at their menus");

    for (Terminal *receiver : {&pc, &term}) {
        const char *who = receiver == &pc ? "talliver_pc in R" : "talliver_term in R";
        receiver->send("R");
        ASSERT_TRUE(receiver->wait_text("Waiting for File...", 22, 31)) << who;
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // its requests arrive
        expect_asleep(who);
        receiver->send("x");
        ASSERT_TRUE(at_the_menu(*receiver)) << who;
        expect_asleep(receiver == &pc ? "both at their menus after talliver_pc's R"
                                      : "both at their menus after talliver_term's R");
    }
}

} // namespace
} // namespace e2e
