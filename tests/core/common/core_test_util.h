// Shared set-up of the core screen tests: the fake layer, fresh program state,
// and a keyboard script whose steps run each time the program waits on an empty keyboard.
#pragma once

#include "common/app.h"
#include "tests/fakes/fake_layer.h"
#include "tests/fakes/scripted_dos.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace coretest {

// Standard output is the fake screen while a test runs; the test runner's own messages
// (failures above all) go to the real standard output instead, so they neither vanish nor
// land on the screen under test.
class RealStdoutPrinter : public ::testing::TestEventListener {
  public:
    RealStdoutPrinter(::testing::TestEventListener *inner, FILE *real)
        : inner_(inner), real_(real) {}
    ~RealStdoutPrinter() override { delete inner_; }
#define CORETEST_FORWARD(event, type)                                                              \
    void event(type arg) override {                                                                \
        FILE *saved = stdout;                                                                      \
        stdout = real_;                                                                            \
        inner_->event(arg);                                                                        \
        fflush(stdout);                                                                            \
        stdout = saved;                                                                            \
    }
    CORETEST_FORWARD(OnTestProgramStart, const ::testing::UnitTest &)
    CORETEST_FORWARD(OnEnvironmentsSetUpStart, const ::testing::UnitTest &)
    CORETEST_FORWARD(OnEnvironmentsSetUpEnd, const ::testing::UnitTest &)
    CORETEST_FORWARD(OnTestSuiteStart, const ::testing::TestSuite &)
    CORETEST_FORWARD(OnTestStart, const ::testing::TestInfo &)
    CORETEST_FORWARD(OnTestPartResult, const ::testing::TestPartResult &)
    CORETEST_FORWARD(OnTestEnd, const ::testing::TestInfo &)
    CORETEST_FORWARD(OnTestSuiteEnd, const ::testing::TestSuite &)
    CORETEST_FORWARD(OnEnvironmentsTearDownStart, const ::testing::UnitTest &)
    CORETEST_FORWARD(OnEnvironmentsTearDownEnd, const ::testing::UnitTest &)
    CORETEST_FORWARD(OnTestProgramEnd, const ::testing::UnitTest &)
#undef CORETEST_FORWARD
    void OnTestIterationStart(const ::testing::UnitTest &u, int i) override {
        FILE *saved = stdout;
        stdout = real_;
        inner_->OnTestIterationStart(u, i);
        stdout = saved;
    }
    void OnTestIterationEnd(const ::testing::UnitTest &u, int i) override {
        FILE *saved = stdout;
        stdout = real_;
        inner_->OnTestIterationEnd(u, i);
        fflush(stdout);
        stdout = saved;
    }

  private:
    ::testing::TestEventListener *inner_;
    FILE *real_;
};

// Called before the first capture of standard output.
inline void print_to_real_stdout() {
    static bool done = false;
    if (done) return;
    done = true;
    ::testing::TestEventListeners &l = ::testing::UnitTest::GetInstance()->listeners();
    ::testing::TestEventListener *printer = l.Release(l.default_result_printer());
    if (printer) l.Append(new RealStdoutPrinter(printer, stdout));
}

// One step of a keyboard script: look at the screen, then type.
struct Step {
    std::function<void()> check;
    std::string keys;
};

class ScreenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        print_to_real_stdout();
        fake::reset();
        fake::capture_stdout();
        settings = {0, 3, 2};
        transfer_stats = {};
        memset(current_dir, 0, sizeof current_dir);
        memset(name_buffer, 0, sizeof name_buffer);
        screen_drawn = 0;
        hard_error_code = 0;
        waits = 0;
        fake::on_empty_keyboard = [this] {
            waits++;
            if (steps.empty()) return; // the fake layer fails the test
            Step s = steps.front();
            steps.pop_front();
            if (s.check) s.check();
            fake::push_keys(s.keys);
        };
    }
    void step(std::string keys, std::function<void()> check = nullptr) {
        steps.push_back({std::move(check), std::move(keys)});
    }
    std::deque<Step> steps;
    int waits = 0; // times the program waited on an empty keyboard
};

// The screen tests over the scripted DOS.
class CoreTest : public ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        scripted::reset();
    }
};

inline std::string cells(int row, int col, int len) {
    return fake::text_at(row, col, len);
}

} // namespace coretest
