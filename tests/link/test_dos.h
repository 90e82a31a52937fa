// The two DOS services the link and the status table need, for tests that run without the DOS
// stand-in: the key-waiting test reads the fake keyboard, and the time of day is a clock that
// moves on one hundredth at every reading, so the link's pauses cost no time.
#pragma once

#include <cstdint>

namespace testdos {
extern uint32_t clock_reads; // readings of the time of day so far
}
