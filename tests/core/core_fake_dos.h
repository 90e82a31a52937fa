// A scripted DOS for the core's screen and dialog tests: the current directory as the test sets
// it, the key-waiting test on the fake keyboard, a few readable files by DOS path, PATH, and a
// record of the paths looked at. Everything else fails.
#pragma once

#include "tests/core/core_test_util.h"

#include <map>
#include <string>
#include <vector>

namespace coredos {

extern std::string cwd; // what the current-directory call reports
extern bool cwd_fails;  // the call fails instead
extern int cwd_reads;   // calls so far

extern std::map<std::string, std::string> files; // DOS path as given -> content
extern std::vector<std::string> probes;          // every attribute query
extern std::vector<std::string> opens;           // every open, "mode path"
extern const char *path_env;                     // PATH, or null
extern int create_errno;                         // errno of a failing "w" open
void reset();

} // namespace coredos

namespace coretest {

// The screen tests over the scripted DOS.
class CoreTest : public ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        coredos::reset();
    }
};

} // namespace coretest
