// Option values shared by the full-screen program and the scripted commands.
#pragma once

#include <string>

namespace cli {

extern const char *const version; // the project's version

// "X=DIR" of --drive: sets TALLIVER_DRIVE_X. False, with why, when X is not a letter or DIR is
// not a directory.
bool apply_drive(const std::string &value, std::string &why);
// One line "PROGRAM: text" and the hint to --help on standard error; returns 2.
int usage_error(const char *program, const std::string &text);
// getopt_long's ':' (a value is missing) or '?' (unknown option) for argument arg; returns 2.
int bad_option(const char *program, int c, const char *arg);
// A number of seconds (0 or more, fractions allowed); false when value is not one.
bool parse_seconds(const char *value, double &seconds);
// The wiring variable of port i (0 for COM1).
std::string com_variable(int i);
// An error of host::open_serial_line names the variable; when an option set it, the option's name
// is used instead ("--com1=bad: ...").
std::string relabel(const std::string &error, const std::string &variable,
                    const std::string &option);

} // namespace cli
