// A scripted DOS for the directory commands: a directory search over a list of entries given by
// the test (in the given order, so the listing must sort them), and a record of the drive and
// directory changes asked for. The console services read the fake keyboard.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fakedos {

struct Entry {
    std::string name; // as DOS gives it, upper case
    uint8_t attrib;
};

struct State {
    std::vector<Entry> entries;            // what every search walks through
    std::vector<std::string> finds;        // pattern of every find first
    std::vector<uint16_t> find_masks;      // attribute mask of every find first
    std::vector<int> drives_set;           // every select-drive call
    std::vector<std::string> dirs;         // every change-directory call
    std::vector<int> present_drives = {2}; // C: only
};
extern State dos;

void reset();
// count archive files named by format from a number ("NAME%04d.TXT"), highest number first.
std::vector<Entry> numbered(int count, const char *format);

} // namespace fakedos
