// `mount`: the serving side's files as a directory of this machine (FUSE), written over
// remote::Fs only, so that any Fs can stand behind it (the line's, or a test's).
#pragma once

#include "programs/cli/cli.h"
#include "programs/remote/remote_fs.h"

#include <memory>
#include <string>
#include <vector>

namespace mount {

struct Options {
    double ttl = 10;    // seconds a directory listing is trusted before it is read again
    bool quiet = false; // no line when mounted
    const char *program = "talliver_pc";
    const std::vector<remote::Entry> *top = nullptr; // the served directory's listing, just read
};

// Serves fs at mountpoint, in the foreground, until it is unmounted (fusermount3 -u) or a
// SIGINT, SIGTERM or SIGHUP arrives: 0 then, every file written through it put first; 1, with
// one line on standard error, when the mount could not be made.
int mount_fs(remote::Fs &fs, const std::string &mountpoint, const Options &options);

// The line as the command's options give it, for whoever opens the Fs over it.
struct Line {
    cli::Setup setup;     // the environment's wiring and drives, with --line's over COM1
    long speed = -1;      // --speed in bits per second; -1: the configuration file's
    double timeout = 20;  // --timeout: how long to wait for a server to answer; 0: for ever
    bool verbose = false; // --verbose
};

// Opens the serving side's files over line: the Fs, or null with one line of why (a wiring
// that cannot work, a speed that the edition lacks), empty when that has been said already.
using Open = std::unique_ptr<remote::Fs> (*)(const cli::Edition &edition, const Line &line,
                                             std::string &why);
// The Fs over the line, from the remote commands' code.
std::unique_ptr<remote::Fs> line_fs(const cli::Edition &edition, const Line &line,
                                    std::string &why);

// True when argv names the `mount` command.
bool mount_command(int argc, char **argv);
// `mount [OPTION]... MOUNTPOINT` to the end; returns the exit status: 0 unmounted or
// interrupted, 1 the mount failed, 2 bad usage, 3 nobody answered at the start.
int run(const cli::Edition &edition, int argc, char **argv, Open open = line_fs);

} // namespace mount
