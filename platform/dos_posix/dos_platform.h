// Start-up of the DOS stand-in, called by each machine's main before the program runs.
#pragma once

#include <string>

namespace dosplat {

// The host directory behind each drive letter, A: first; empty for no drive there. C: is the
// host root unless it is given another directory.
struct DriveRoots {
    std::string root[26];
};

// The drives the environment gives: TALLIVER_DRIVE_A .. TALLIVER_DRIVE_Z.
DriveRoots drive_roots_from_env();

// Current drive and directory from the host's, the drives given (a root that is no directory
// is no drive), the DOS environment, and C stdout replaced by an unbuffered stream into
// dosdev::console_write (LF written as CR LF, as DOS text output does), the line end of text
// files from TALLIVER_TEXT. Standard error stays the host's. A TALLIVER_TEXT it does not know
// ends the program with one line on standard error and status 2.
void init(const DriveRoots &drives);

// The DOS path of an existing host path ("/home/ann/a.txt" -> "C:\HOME\ANN\A.TXT", aliases
// where a name is not an 8.3 name). False outside every drive or when the path does not exist.
bool dos_path_of(const std::string &host_path, std::string &dos_path);
// The same for an entry in its own name: the directory's links are followed, the last
// component's is not, so a symbolic link gets the DOS name of its own name.
bool dos_path_of_entry(const std::string &host_path, std::string &dos_path);
// The host path an existing DOS path leads to. False when it leads nowhere.
bool host_path_of(const std::string &dos_path, std::string &host_path);
// The current drive and directory at an existing host directory, kept by its host names: a DOS
// path through an alias could lead elsewhere by the time it was followed. 0 or a host errno
// (ENOENT outside every drive).
int enter_dir(const std::string &host_dir);

// Tests: replace the time-of-day source (null restores the host clock).
void set_clock_for_test(void (*source)(unsigned char *h, unsigned char *m, unsigned char *s,
                                       unsigned char *hundredths));

} // namespace dosplat
