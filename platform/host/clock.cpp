// The host's monotonic clock.
#include "platform/host/clock.h"

#include <ctime>

namespace host {

int64_t now_us() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

} // namespace host
