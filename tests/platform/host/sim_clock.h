// A simulated clock for the waits and the line ports (QEMU's virtual clock, qtest's clock_step):
// its time stands still until the test steps it or a sleep lets it pass, and a sleep that no fd
// ends lets its whole time pass at once. So a paced line or a timeout is tested exactly and
// instantly, however loaded the machine. While one lives it is the waits' clock, and so that of
// every line port made meanwhile.
#pragma once

#include "platform/host/clock.h"

#include <cstddef>
#include <cstdint>

namespace testclock {

class SimClock final : public host::Clock {
  public:
    SimClock();  // the waits' clock from now on
    ~SimClock(); // the one before is theirs again
    SimClock(const SimClock &) = delete;
    SimClock &operator=(const SimClock &) = delete;

    int64_t now_us() override { return now_; }
    // An fd ready now ends the sleep at once, with no time passed; otherwise all of `us` passes.
    int sleep(pollfd *fds, size_t n, int64_t us) override;

    void step(int64_t us) { now_ += us; } // time passes outside the sleeps: the program's work
    int64_t slept_us() const { return slept_; } // the time passed in sleeps so far

  private:
    int64_t now_ = 1000000; // not 0, which the ports take for "no time set"
    int64_t slept_ = 0;
    host::Clock &before_;
};

} // namespace testclock
