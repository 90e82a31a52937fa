// `mount` in a build made without libfuse3: the command is known, and says what it lacks.
#include "programs/mount/mount.h"

#include <cstdio>
#include <cstring>

namespace mount {

bool mount_command(int argc, char **argv) {
    return argc > 1 && strcmp(argv[1], "mount") == 0;
}

int run(const cli::Edition &e, int, char **, Open) {
    fprintf(stderr,
            "%s: mount: this build was made without libfuse3 (install libfuse3-dev and "
            "fuse3, then build again)\n",
            e.program);
    return 2;
}

} // namespace mount
