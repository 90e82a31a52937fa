// The host's monotonic clock, and ppoll() as the sleep that lets its time pass.
#include "platform/host/clock.h"

#include <ctime>
#include <poll.h>
#include <sys/prctl.h>

namespace host {
namespace {

class HostClock final : public Clock {
  public:
    int64_t now_us() override { return host::now_us(); }
    int sleep(pollfd *fds, size_t n, int64_t us) override {
        if (!slack_set_) {
            // Timed sleeps end near a byte's arrival; the default slack of 50 us is half a byte
            // at 115200 bit/s.
            slack_set_ = true;
            prctl(PR_SET_TIMERSLACK, 5000UL, 0, 0, 0);
        }
        timespec ts{time_t(us / 1000000), long(us % 1000000) * 1000};
        return ::ppoll(fds, nfds_t(n), &ts, nullptr);
    }

  private:
    bool slack_set_ = false;
};

HostClock the_host_clock; // trivially destroyed: usable by exit-time code

} // namespace

int64_t now_us() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

Clock &host_clock() {
    return the_host_clock;
}

} // namespace host
