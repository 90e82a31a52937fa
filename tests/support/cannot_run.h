// A test that this machine cannot run (a tool or a right it lacks): skipped on a developer's
// machine, failed under CI (CI set), where scripts/deps.sh has installed everything and the
// run is root, so a skip there would only hide a missing install step. The test scripts keep
// the same rule in cannot_run.sh.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace support {

inline bool under_ci() {
    const char *ci = std::getenv("CI");
    return ci && *ci;
}

} // namespace support

#define CANNOT_RUN(why)                                                                            \
    do {                                                                                           \
        std::string cannot_run_why_ = (why);                                                       \
        if (support::under_ci()) FAIL() << cannot_run_why_;                                        \
        GTEST_SKIP() << cannot_run_why_;                                                           \
    } while (0)
