// The host's monotonic clock, the one clock of the platform's waits, retries and timeouts. The
// waits and the line ports take it through Clock, so that a test can put a simulated clock in its
// place and step it by hand.
#pragma once

#include <cstddef>
#include <cstdint>

struct pollfd;

namespace host {

int64_t now_us(); // microseconds since an arbitrary start; never goes back

// A clock and the sleep that lets its time pass.
class Clock {
  public:
    virtual int64_t now_us() = 0; // as host::now_us() on the host's clock
    // Sleeps up to `us` microseconds or until one of the `n` fds is ready, as ppoll(): how many
    // are ready, 0 when the time ran out, -1 on an error (a signal).
    virtual int sleep(pollfd *fds, size_t n, int64_t us) = 0;

  protected:
    ~Clock() = default;
};

Clock &host_clock(); // now_us(), and ppoll() for the sleeps

} // namespace host
