// Find first / find next over one host directory: DOS names, DOS wildcards and the attribute
// mask. A search's state lives in a small table that its reserved bytes point into; a search a
// caller abandons is simply reused later.
#include "layer/dos.h"
#include "platform/dos_posix/dos_internal.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace dosimpl {

// Either test alone makes a file read-only: no write bit for anyone, which also counts for root,
// or a refusal by access(), which also covers a read-only file system.
bool read_only_mode(const std::string &path, const struct stat &st) {
    return (st.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0;
}

bool entry_attributes(const std::string &path, const std::string &name, uint8_t &attrib,
                      struct stat &st) {
    // stat() follows links, so a link takes the attributes of its target; lstat() steps in when
    // the target is gone, and st then describes the link itself.
    if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) return false;
    attrib = 0;
    if (S_ISDIR(st.st_mode)) {
        attrib |= DOS_ATTR_DIRECTORY;
    } else if (S_ISREG(st.st_mode)) {
        attrib |= DOS_ATTR_ARCHIVE;
        if (read_only_mode(path, st)) attrib |= DOS_ATTR_READONLY;
    } else {
        attrib |= DOS_ATTR_SYSTEM; // devices, FIFOs, sockets, dangling links
    }
    if (name.size() > 0 && name[0] == '.' && name != "." && name != "..") attrib |= DOS_ATTR_HIDDEN;
    return true;
}

// Date holds years since 1980, month and day in 7, 4 and 5 bits; time holds hours, minutes and
// two-second units in 5, 6 and 5. Local 15 March 2024 13:45:31 packs to 0x586F and 0x6DAF, and
// unpacks as 13:45:30.
void pack_time(time_t t, uint16_t *date, uint16_t *time) {
    struct tm tm;
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
        *date = (1 << 5) | 1; // 1 January 1980
        *time = 0;
        return;
    }
    // Seven bits of year end at 127, which is 2107; later times are pinned to the last value that
    // fits.
    if (tm.tm_year > 207) {
        *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        *time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    *date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    *time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

time_t unpack_time(uint16_t date, uint16_t time) {
    struct tm tm = {};
    tm.tm_year = (date >> 9) + 80;
    tm.tm_mon = ((date >> 5) & 15) - 1;
    tm.tm_mday = date & 31;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 63;
    tm.tm_sec = (time & 31) * 2;
    // Lets mktime() work out whether daylight saving applied at that local time.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

} // namespace dosimpl

using namespace dosimpl;

namespace {

constexpr int SLOTS = 8;
constexpr uint8_t MARK = 0xD7; // first reserved byte of a search this table made

struct Search {
    bool used = false;
    uint32_t serial = 0;   // tells a reused slot from the search that had it before
    uint64_t last_use = 0; // for handing the oldest slot to a new search
    Location dir;
    std::vector<DirEntry> entries; // "." and ".." first in a subdirectory
    size_t next = 0;
    // Blank-padded 8+3 form without a terminator, so not a C string.
    char pattern[11];
    uint16_t mask = 0;
};

Search searches[SLOTS];
uint32_t serials = 0;
uint64_t uses = 0;

// Takes the first free slot, or else the one with the smallest last_use. The search evicted that
// way ends: its serial no longer matches, so its next call gets ENOENT.
Search *take_slot(uint8_t &index) {
    int pick = 0;
    for (int i = 0; i < SLOTS; i++) {
        if (!searches[i].used) {
            pick = i;
            break;
        }
        if (searches[i].last_use < searches[pick].last_use) pick = i;
    }
    Search &s = searches[pick];
    s = Search();
    s.used = true;
    s.serial = ++serials;
    s.last_use = ++uses;
    index = static_cast<uint8_t>(pick);
    return &s;
}

void store_state(dos_find_data *dta, uint8_t index, uint32_t serial) {
    std::memset(dta->reserved, 0, sizeof dta->reserved);
    dta->reserved[0] = MARK;
    dta->reserved[1] = index;
    std::memcpy(dta->reserved + 2, &serial, sizeof serial);
}

// The reserved bytes come back from the caller, so mark, index range and serial are all checked
// before the slot is used. A hit also renews last_use, which keeps an active search from being
// evicted early.
Search *search_of(const dos_find_data *dta) {
    if (dta->reserved[0] != MARK || dta->reserved[1] >= SLOTS) return nullptr;
    Search &s = searches[dta->reserved[1]];
    uint32_t serial;
    std::memcpy(&serial, dta->reserved + 2, sizeof serial);
    if (!s.used || s.serial != serial) return nullptr;
    s.last_use = ++uses;
    return &s;
}

// The pop_back() for ".." needs a non-empty path; dos_find_first adds that entry only below the
// root.
std::string entry_path(const Search &s, const DirEntry &e) {
    Location loc = s.dir;
    if (e.host == "..")
        loc.comps.pop_back();
    else if (e.host != ".")
        loc.comps.push_back(e.host);
    return host_path(loc);
}

void fill(dos_find_data *dta, const DirEntry &e, uint8_t attrib, const struct stat &st) {
    dta->attrib = attrib;
    pack_time(st.st_mtime, &dta->date, &dta->time);
    dta->size = 0;
    if (!(attrib & DOS_ATTR_DIRECTORY))
        dta->size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
    std::memset(dta->name, 0, sizeof dta->name);
    std::memcpy(dta->name, e.dos.c_str(), e.dos.size());
}

// The next matching entry into dta; at the end the slot is released.
int16_t advance(Search &s, dos_find_data *dta) {
    const uint8_t special = DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_DIRECTORY;
    while (s.next < s.entries.size()) {
        // The position moves on before any test, so a skipped entry is not looked at again.
        const DirEntry &e = s.entries[s.next++];
        char fcb[11];
        if (e.dos.empty() || !name_to_fcb(e.dos, fcb) || !fcb_match(s.pattern, fcb)) continue;
        uint8_t attrib;
        struct stat st;
        // The entries are a snapshot from the first call; one deleted since then fails here and is
        // passed over.
        if (!entry_attributes(entry_path(s, e), e.host, attrib, st)) continue;
        // Skips an entry with a special attribute the caller did not ask for: with mask 0,
        // .profile is hidden and left out. Read-only and archive bits exclude nothing.
        if (attrib & special & ~s.mask) continue;
        fill(dta, e, attrib, st);
        return 0;
    }
    // Frees the slot, so further calls fail in search_of with the same ENOENT.
    s = Search();
    errno = ENOENT; // no more files
    return -1;
}

} // namespace

int16_t dos_find_first(const char *pattern, uint16_t attrib, dos_find_data *dta) {
    if (!pattern || !dta) {
        errno = EINVAL;
        return -1;
    }
    std::string pat = pattern;
    size_t cut = pat.find_last_of("\\/:");
    std::string dir_part = cut == std::string::npos ? "" : pat.substr(0, cut + 1);
    std::string name = upper(cut == std::string::npos ? pat : pat.substr(cut + 1));
    int drive = path_drive(pat);
    char fcb[11];
    Location dir;
    if (int err = resolve_dir(dir_part, dir)) return static_cast<int16_t>(fail(err, drive, false));
    if (!pattern_to_fcb(name, fcb)) return static_cast<int16_t>(fail(ENOENT, drive, false));
    std::vector<DirEntry> entries;
    if (int err = list_dir(host_path(dir), entries))
        return static_cast<int16_t>(fail(err, drive, false));
    uint8_t index;
    // Taken only once path, pattern and listing have all succeeded, so a failed call evicts no
    // other search.
    Search *s = take_slot(index);
    s->dir = dir;
    if (!dir.comps.empty()) s->entries = {{".", "."}, {"..", ".."}};
    s->entries.insert(s->entries.end(), entries.begin(), entries.end());
    std::memcpy(s->pattern, fcb, sizeof fcb);
    s->mask = attrib;
    store_state(dta, index, s->serial);
    return advance(*s, dta);
}

int16_t dos_find_next(dos_find_data *dta) {
    Search *s = dta ? search_of(dta) : nullptr;
    if (!s) {
        errno = ENOENT;
        return -1;
    }
    return advance(*s, dta);
}
