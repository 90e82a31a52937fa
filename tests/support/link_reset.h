// What the core tests that run the packet link set before each run: the link's state as the
// program starts with it, and a DOS clock for the stand-in that moves on a hundredth at every
// reading, so that a timeout comes after a known number of polls and never waits.
// Header-only: the core tests and the fuzzer have no platform library of their own for it.
#pragma once

#include "link/fast.h"
#include "link/link.h"

#include <cstdint>

namespace support {

inline void reset_link() {
    link_sequence = 0;
    link_cancel_reply = 0;
    // The classic link, which these scripted peers speak; the fast link's own tests allow it.
    fast_allowed = false;
    fast_batch_start();
}

inline uint32_t fast_clock_reads;

// For dosplat::set_clock_for_test.
inline void fast_clock(unsigned char *h, unsigned char *m, unsigned char *s, unsigned char *c) {
    uint32_t t = fast_clock_reads++ % 8640000;
    *c = uint8_t(t % 100);
    *s = uint8_t(t / 100 % 60);
    *m = uint8_t(t / 6000 % 60);
    *h = uint8_t(t / 360000);
}

} // namespace support
