// The core tests that play a scripted peer on the fake port start each case alike: the fake
// layer blank, a poll limit and a block silence of 30 polls (a timeout after a known, short
// count), the statistics zero and the link as the program starts with it.
#pragma once

#include "common/app.h"
#include "tests/fakes/fake_layer.h"
#include "tests/support/link_reset.h"

namespace support {

inline void reset_scripted_peer() {
    fake::reset();
    fake::port.poll_limit = 30;
    fake::port.block_silence = 30;
    transfer_stats = {};
    reset_link();
}

} // namespace support
