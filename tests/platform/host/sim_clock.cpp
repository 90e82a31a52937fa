#include "tests/platform/host/sim_clock.h"

#include "platform/host/wait.h"

#include <poll.h>

namespace testclock {

SimClock::SimClock() : before_(host::set_wait_clock(*this)) {}

SimClock::~SimClock() {
    host::set_wait_clock(before_);
}

int SimClock::sleep(pollfd *fds, size_t n, int64_t us) {
    int ready = ::poll(fds, nfds_t(n), 0);
    if (ready != 0) return ready;
    if (us > 0) {
        now_ += us;
        slept_ += us;
    }
    return 0;
}

} // namespace testclock
