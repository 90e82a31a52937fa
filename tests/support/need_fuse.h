// A test that mounts with FUSE: skipped where this machine cannot (no usable /dev/fuse, no
// fusermount3), failed there under CI (cannot_run.h).
#pragma once

#include "tests/support/cannot_run.h"

#include <unistd.h>

#include <cstdlib>

namespace support {

inline bool fusermount3_found() {
    return std::system("command -v fusermount3 >/dev/null 2>&1") == 0;
}

} // namespace support

#define NEED_FUSE()                                                                                \
    do {                                                                                           \
        if (access("/dev/fuse", R_OK | W_OK) != 0)                                                 \
            CANNOT_RUN("no usable /dev/fuse: mount needs FUSE (fuse3)");                           \
        if (!support::fusermount3_found()) CANNOT_RUN("fusermount3 not found (fuse3)");            \
    } while (0)
