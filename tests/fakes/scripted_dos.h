// One scripted DOS for the core's tests that run without the DOS stand-in: the current
// directory, drives and a directory search over entries the test gives (in the given order, so
// a listing must sort them), a few readable files by DOS path, PATH, the key-waiting test on the
// fake keyboard, and a time of day that moves on one hundredth at every reading (so the link's
// pauses cost no time). It records what the core asked for. Everything else fails.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace scripted {

struct Entry {
    std::string name; // as DOS gives it, upper case
    uint8_t attrib;
};

struct Dos {
    std::string cwd = "C:\\WORK"; // what the current-directory call reports
    bool cwd_fails = false;       // the call fails instead
    int cwd_reads = 0;            // calls so far

    std::map<std::string, std::string> files; // DOS path as given -> content
    int create_errno = 0;                     // errno of a failing "w" open (ENOENT by reset)
    const char *path_env = nullptr;           // PATH, or null

    std::vector<Entry> entries;            // what every search walks through
    std::vector<int> present_drives = {2}; // C: only

    std::vector<std::string> probes;  // every attribute query
    std::vector<std::string> opens;   // every open, "mode path"
    std::vector<std::string> finds;   // pattern of every find first
    std::vector<uint16_t> find_masks; // attribute mask of every find first
    std::vector<int> drives_set;      // every select-drive call
    std::vector<std::string> dirs;    // every change-directory call

    uint32_t clock_reads = 0; // readings of the time of day so far
};
extern Dos dos;

void reset(const char *cwd = "C:\\WORK");
// count archive files named by format from a number ("NAME%04d.TXT"), highest number first.
std::vector<Entry> numbered(int count, const char *format);

} // namespace scripted
