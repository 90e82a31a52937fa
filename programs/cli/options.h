// Option values shared by the full-screen program and the scripted commands.
#pragma once

#include "platform/dos_posix/dos_platform.h"
#include "programs/cli/cli.h"

#include <string>

namespace cli {

extern const char *const version; // the project's version

// The exit statuses of the scripted commands: all done; a named failure; usage; nobody answered.
enum : int { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2, EXIT_NOBODY = 3 };

// "X=DIR" of --drive: makes DIR the root of drive X in drives. False, with why, when X is not a
// letter or DIR is not a directory.
bool apply_drive(const std::string &value, dosplat::DriveRoots &drives, std::string &why);
// One line "PROGRAM: text" and the hint to --help on standard error; returns 2.
int usage_error(const char *program, const std::string &text);
// getopt_long's ':' (a value is missing) or '?' (unknown option) for argument arg; returns 2.
int bad_option(const char *program, int c, const char *arg);
// A number of seconds (0 or more, fractions allowed); false when value is not one.
bool parse_seconds(const char *value, double &seconds);
// The environment's wiring and drives.
Setup setup_from_env();

} // namespace cli
