// The host's monotonic clock, the one clock of the platform's waits, retries and timeouts.
#pragma once

#include <cstdint>

namespace host {

int64_t now_us(); // microseconds since an arbitrary start; never goes back

} // namespace host
