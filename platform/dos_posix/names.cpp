// 8.3 names: validity, the blank-padded 11-byte form that wildcard matching works on, and the
// aliases that host names which are not 8.3 names get.
#include "platform/dos_posix/dos_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace dosimpl {

bool is_name_char(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

std::string upper(const std::string &s) {
    std::string r = s;
    for (char &c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string lower(const std::string &s) {
    std::string r = s;
    for (char &c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

bool has_wildcards(const std::string &s) {
    return s.find_first_of("*?") != std::string::npos;
}

static bool all_name_chars(const std::string &s) {
    for (char c : s)
        if (!is_name_char(static_cast<unsigned char>(c))) return false;
    return true;
}

bool valid_83(const std::string &name) {
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    if (base.empty() || base.size() > 8 || !all_name_chars(base)) return false;
    if (dot == std::string::npos) return true;
    std::string ext = name.substr(dot + 1);
    return !ext.empty() && ext.size() <= 3 && all_name_chars(ext);
}

// Copies one part (name or extension) into its blank-padded field. With `pattern`, a `*`
// fills the rest of the field with `?` and longer parts are cut, as DOS does.
static bool fill_part(const std::string &part, char *field, size_t width, bool pattern) {
    std::memset(field, ' ', width);
    for (size_t i = 0; i < part.size(); i++) {
        if (pattern && part[i] == '*') {
            std::memset(field + i, '?', width - i);
            return true;
        }
        if (i >= width) return pattern;
        field[i] = part[i];
    }
    return true;
}

static bool to_fcb(const std::string &s, char fcb[11], bool pattern) {
    if (s == "." || s == "..") {
        std::memset(fcb, ' ', 11);
        std::memcpy(fcb, s.data(), s.size());
        return true;
    }
    if (s.empty()) return false;
    size_t dot = s.find('.');
    std::string ext = dot == std::string::npos ? "" : s.substr(dot + 1);
    if (ext.find('.') != std::string::npos) return false;
    return fill_part(s.substr(0, dot), fcb, 8, pattern) && fill_part(ext, fcb + 8, 3, pattern);
}

bool name_to_fcb(const std::string &name, char fcb[11]) {
    return to_fcb(name, fcb, false);
}

bool pattern_to_fcb(const std::string &pat, char fcb[11]) {
    return to_fcb(pat, fcb, true);
}

bool fcb_match(const char pattern[11], const char name[11]) {
    for (int i = 0; i < 11; i++)
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    return true;
}

bool wildcard_match(const std::string &pattern, const std::string &name) {
    char p[11], n[11];
    return pattern_to_fcb(pattern, p) && name_to_fcb(name, n) && fcb_match(p, n);
}

// The characters of a host name part an alias keeps: blanks and dots go, letters are
// upper-cased, other characters become `_` (a multi-byte UTF-8 character becomes one `_`).
static std::string alias_chars(const std::string &s) {
    std::string r;
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == ' ' || c == '.' || (c >= 0x80 && c < 0xC0)) continue;
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        r += is_name_char(c) ? static_cast<char>(c) : '_';
    }
    return r;
}

static void alias_parts(const std::string &host, std::string &base, std::string &ext) {
    std::string rest = host.substr(std::min(host.find_first_not_of('.'), host.size()));
    size_t dot = rest.rfind('.');
    base = alias_chars(rest.substr(0, dot));
    ext = dot == std::string::npos ? "" : alias_chars(rest.substr(dot + 1)).substr(0, 3);
    if (base.empty()) base = "_";
}

static std::string make_alias(const std::string &base, const std::string &ext, int n) {
    std::string suffix = "~" + std::to_string(n);
    std::string r = base.substr(0, 8 - suffix.size()) + suffix;
    return ext.empty() ? r : r + "." + ext;
}

// The aliases a name may get are those of its groups, one per width of the number: the start of
// its base that an alias of that many digits keeps, its extension and the width.
static std::string alias_group(const std::string &base, const std::string &ext, int digits) {
    return base.substr(0, size_t(7 - digits)) + "." + ext + "/" + char('0' + digits);
}

static int first_of_width(int digits) {
    int first = 1;
    for (int d = 1; d < digits; d++)
        first *= 10;
    return first;
}

// The group and number of a DOS name of the form an alias has (NAME~N.EXT, N without a leading
// zero), whether an alias or a real 8.3 name that looks like one: either takes that number.
static bool alias_number(const std::string &dos, std::string &group, int &n) {
    size_t dot = dos.find('.');
    std::string name = dos.substr(0, dot),
                ext = dot == std::string::npos ? "" : dos.substr(dot + 1);
    size_t tilde = name.rfind('~');
    if (tilde == std::string::npos || tilde + 1 == name.size() || name[tilde + 1] == '0')
        return false;
    std::string digits = name.substr(tilde + 1);
    if (digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    n = std::atoi(digits.c_str());
    group = alias_group(name.substr(0, tilde), ext, int(digits.size()));
    return true;
}

// A name once given stays with its entry while the entry is there, so that a DOS path the
// program holds keeps naming what it named when neighbours come and go. Only the entries new
// since `held` get names: a valid 8.3 name stands for itself if no other entry has it in upper
// case and no entry holds it already (a real file TALLIV~1 that appears while a long name holds
// that alias gets an alias of its own, TALLIV~2, and the long name keeps TALLIV~1; the same for
// a second name alike in upper case: the name that was there first keeps its own name); the
// others get the first alias of their group that no entry holds or stands for, in sorted order.
// Without `held`, as at the first look at a directory, every entry is new. Numbers only ever go
// up within a group, so every name costs a few tries however many names share the group (a count
// per full name would try again from 1 for each of thousands of names that start alike).
void assign_dos_names(std::vector<DirEntry> &entries, const std::vector<DirEntry> *held) {
    std::unordered_map<std::string, int> seen;
    for (DirEntry &e : entries) {
        e.dos.clear();
        std::string u = upper(e.host);
        if (valid_83(u)) seen[u]++;
    }
    std::unordered_set<std::string> taken;
    if (held) { // both sorted by host name
        auto h = held->begin();
        for (DirEntry &e : entries) {
            while (h != held->end() && h->host < e.host)
                ++h;
            if (h != held->end() && h->host == e.host && !h->dos.empty()) {
                e.dos = h->dos;
                taken.insert(e.dos);
            }
        }
    }
    for (DirEntry &e : entries) {
        std::string u = upper(e.host);
        if (e.dos.empty() && valid_83(u) && seen[u] == 1 && !taken.count(u)) {
            e.dos = u;
            taken.insert(u);
        }
    }
    std::unordered_map<std::string, int> next; // next number to try per group
    for (DirEntry &e : entries) {
        if (!e.dos.empty()) continue;
        std::string base, ext;
        alias_parts(e.host, base, ext);
        for (int d = 1; d <= 6 && e.dos.empty(); d++) {
            int first = first_of_width(d), last = first * 10 - 1;
            int &n = next.try_emplace(alias_group(base, ext, d), first).first->second;
            while (n <= last && taken.count(make_alias(base, ext, n)))
                n++;
            if (n > last) continue; // this many digits are used up: one more
            e.dos = make_alias(base, ext, n++);
            taken.insert(e.dos);
        }
        // No name left: the entry stays out of sight.
    }
}

namespace {

// One directory's entries with their DOS names, kept until the directory changes. The changes
// this process makes itself (OwnChange) are made to the kept entries too, with the DOS names
// exactly as a read of the directory would give them.
struct CachedDir {
    struct stat seen = {}; // the directory as it was when read, or after our last change
    bool trusted = false;  // seen was old enough to tell a later change from it
    bool kept = false;     // carried across our own changes since it was known exact
    int64_t exact_ns = 0;  // when it was known to be exact: read, or trusted until our change
    std::vector<DirEntry> entries;                       // sorted by host name
    std::unordered_map<std::string, std::string> by_dos; // DOS name -> host name
    std::unordered_map<std::string, int> upper83;        // entries per valid 8.3 upper-case name
    // Per alias group (alias_group), a number below which every alias of the group is held:
    // where the search for a free one starts. A group not here starts at its first number.
    std::unordered_map<std::string, int> free_from;
};

constexpr size_t CACHE_DIRS = 32;
// A directory changed this recently may change again within the same time stamp: its listing is
// not kept. The host's stamps move in ticks of a few milliseconds.
constexpr int64_t STAMP_TICK_NS = 50000000;
// A listing carried across our own changes while the stamps are that recent would not show a
// change by someone else within the same tick as one of ours: it is read again this often.
constexpr int64_t VERIFY_NS = 1000000000;

std::unordered_map<std::string, CachedDir> cache;

// The names given in directories whose listing is no longer kept, for the next read to keep
// (assign_dos_names). Bounded: past these, the directories least lately put here are forgotten,
// and their names are given afresh at their next read, as at the first.
constexpr size_t HELD_DIRS = 1024;
constexpr size_t HELD_ENTRIES = 1 << 16;
struct HeldNames {
    std::vector<DirEntry> entries; // sorted by host name, each with a name
    uint64_t age = 0;              // when put here
};
std::unordered_map<std::string, HeldNames> held_names;
std::deque<std::pair<std::string, uint64_t>> held_order; // oldest first; stale ones skipped
size_t held_entries = 0;
uint64_t held_age = 0;

void hold_names(const std::string &host_dir, std::vector<DirEntry> &&entries) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const DirEntry &e) { return e.dos.empty(); }),
                  entries.end());
    if (entries.empty()) return;
    HeldNames &h = held_names[host_dir];
    held_entries = held_entries - h.entries.size() + entries.size();
    h.entries = std::move(entries);
    h.age = ++held_age;
    held_order.emplace_back(host_dir, h.age);
    while (held_names.size() > HELD_DIRS || held_entries > HELD_ENTRIES) {
        auto it = held_names.find(held_order.front().first);
        if (it != held_names.end() && it->second.age == held_order.front().second) {
            held_entries -= it->second.entries.size();
            held_names.erase(it);
        }
        held_order.pop_front();
    }
    if (held_order.size() > 2 * HELD_DIRS) { // mostly stale: only the live ones stay
        std::deque<std::pair<std::string, uint64_t>> live;
        for (auto &o : held_order) {
            auto it = held_names.find(o.first);
            if (it != held_names.end() && it->second.age == o.second) live.push_back(std::move(o));
        }
        held_order.swap(live);
    }
}

// The names a read of the directory keeps: those of its kept listing, else those held for it.
std::vector<DirEntry> take_names(const std::string &host_dir) {
    std::vector<DirEntry> names;
    auto it = held_names.find(host_dir);
    if (it == held_names.end()) return names;
    names = std::move(it->second.entries);
    held_entries -= names.size();
    held_names.erase(it);
    return names;
}

// The listing goes; the names it gave stay held.
void drop_listing(std::unordered_map<std::string, CachedDir>::iterator it) {
    hold_names(it->first, std::move(it->second.entries));
    cache.erase(it);
}

int64_t ns_of(const struct timespec &t) {
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t now_ns() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return ns_of(now);
}

bool same_dir(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           ns_of(a.st_mtim) == ns_of(b.st_mtim) && ns_of(a.st_ctim) == ns_of(b.st_ctim);
}

bool by_host(const DirEntry &a, const std::string &host) {
    return a.host < host;
}

// Every DOS name as a read gives them, keeping those of `held`, and the lookups with them.
void name_entries(CachedDir &c, const std::vector<DirEntry> &held) {
    assign_dos_names(c.entries, &held);
    c.by_dos.clear();
    c.upper83.clear();
    c.free_from.clear();
    for (const DirEntry &e : c.entries) {
        std::string u = upper(e.host);
        if (valid_83(u)) c.upper83[u]++;
        if (!e.dos.empty()) c.by_dos.emplace(e.dos, e.host);
    }
}

// The first alias of a name's group that no entry holds or stands for ("" if none is left).
std::string free_alias(CachedDir &c, const std::string &host) {
    std::string base, ext;
    alias_parts(host, base, ext);
    for (int d = 1; d <= 6; d++) {
        int first = first_of_width(d), last = first * 10 - 1;
        int &n = c.free_from.try_emplace(alias_group(base, ext, d), first).first->second;
        while (n <= last && c.by_dos.count(make_alias(base, ext, n)))
            n++;
        if (n <= last) return make_alias(base, ext, n++);
    }
    return "";
}

// A name that came: it gets its name as a read would, beside the names the others hold.
void add_entry(CachedDir &c, const std::string &host) {
    auto at = std::lower_bound(c.entries.begin(), c.entries.end(), host, by_host);
    if (at != c.entries.end() && at->host == host) return; // a name replaced: no change
    std::string u = upper(host), dos;
    bool valid = valid_83(u);
    if (valid && !c.upper83.count(u) && !c.by_dos.count(u))
        dos = u;
    else
        dos = free_alias(c, host);
    c.entries.insert(at, DirEntry{host, dos});
    if (valid) c.upper83[u]++;
    if (!dos.empty()) c.by_dos.emplace(dos, host);
}

// A name that went: its DOS name is free again; no other entry's changes.
void remove_entry(CachedDir &c, const std::string &host) {
    auto at = std::lower_bound(c.entries.begin(), c.entries.end(), host, by_host);
    if (at == c.entries.end() || at->host != host) return;
    std::string u = upper(host), dos = at->dos;
    c.entries.erase(at);
    if (valid_83(u) && --c.upper83[u] == 0) c.upper83.erase(u);
    if (dos.empty()) return;
    c.by_dos.erase(dos);
    std::string group;
    int n;
    if (alias_number(dos, group, n)) {
        auto it = c.free_from.find(group);
        if (it != c.free_from.end() && n < it->second) it->second = n;
    }
}

int read_dir(const std::string &host_dir, std::vector<DirEntry> &out) {
    out.clear();
    DIR *d = opendir(host_dir.c_str());
    if (!d) return errno;
    for (;;) {
        errno = 0;
        struct dirent *de = readdir(d);
        if (!de) break;
        if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
        out.push_back({de->d_name, ""});
    }
    int err = errno;
    closedir(d);
    if (err) return err;
    std::sort(out.begin(), out.end(),
              [](const DirEntry &a, const DirEntry &b) { return a.host < b.host; });
    return 0;
}

// Known exact recently enough to be kept, as long as the directory shows no other change.
bool recent(const CachedDir &c, int64_t now) {
    return now - c.exact_ns < VERIFY_NS;
}

uint64_t reads = 0;

} // namespace

const DirIndex *dir_index(const std::string &host_dir, int &err) {
    struct stat st;
    if (stat(host_dir.c_str(), &st) != 0) {
        err = errno;
        return nullptr;
    }
    auto it = cache.find(host_dir);
    if (it != cache.end() && same_dir(it->second.seen, st) &&
        (it->second.trusted || (it->second.kept && recent(it->second, now_ns())))) {
        err = 0;
        return &it->second.entries;
    }
    int64_t now = now_ns();
    std::vector<DirEntry> held;
    if (it != cache.end()) {
        held = std::move(it->second.entries);
    } else {
        if (cache.size() >= CACHE_DIRS)
            while (!cache.empty())
                drop_listing(cache.begin());
        held = take_names(host_dir);
    }
    CachedDir &c = cache[host_dir];
    c = CachedDir();
    reads++;
    if ((err = read_dir(host_dir, c.entries)) != 0) {
        cache.erase(host_dir);
        return nullptr;
    }
    c.seen = st;
    c.trusted = ns_of(st.st_mtim) < now - STAMP_TICK_NS && ns_of(st.st_ctim) < now - STAMP_TICK_NS;
    c.exact_ns = now;
    name_entries(c, held);
    return &c.entries;
}

OwnChange::OwnChange(const std::string &host_dir) : dir_(host_dir) {
    known_ = cache.count(dir_) && stat(dir_.c_str(), &before_) == 0;
}

uint64_t dir_reads() {
    return reads;
}

// The listing follows our change when it was good up to it: the directory was as it was
// listed (no change by someone else since) just before ours, and the listing is trusted or was
// known exact lately. Otherwise it is read again when next asked for.
void OwnChange::done(const std::string &removed, const std::string &added) {
    auto it = cache.find(dir_);
    if (it == cache.end()) return;
    CachedDir &c = it->second;
    int64_t now = now_ns();
    struct stat after;
    if (!known_ || !same_dir(c.seen, before_) || !(c.trusted || recent(c, now)) ||
        stat(dir_.c_str(), &after) != 0) {
        drop_listing(it);
        return;
    }
    if (c.trusted) c.exact_ns = now; // nothing could have hidden until now
    if (!removed.empty()) remove_entry(c, removed);
    if (!added.empty()) add_entry(c, added);
    c.seen = after;
    c.trusted = false;
    c.kept = true;
}

int unlink_own(const std::string &path) {
    std::string dir, name;
    split_host_path(path, dir, name);
    OwnChange change(dir);
    if (unlink(path.c_str()) != 0) return errno;
    change.done(name, "");
    return 0;
}

void split_host_path(const std::string &path, std::string &dir, std::string &name) {
    size_t slash = path.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

static const CachedDir *cached_of(const DirIndex *index) {
    for (const auto &[path, c] : cache)
        if (&c.entries == index) return &c;
    return nullptr;
}

const DirEntry *by_host_name(const DirIndex *index, const std::string &host) {
    auto at = std::lower_bound(index->begin(), index->end(), host, by_host);
    return at != index->end() && at->host == host ? &*at : nullptr;
}

const DirEntry *by_dos_name(const DirIndex *index, const std::string &dos) {
    const CachedDir *c = cached_of(index);
    if (!c) return nullptr;
    auto it = c->by_dos.find(dos);
    return it == c->by_dos.end() ? nullptr : by_host_name(index, it->second);
}

int list_dir(const std::string &host_dir, std::vector<DirEntry> &out) {
    int err;
    const DirIndex *index = dir_index(host_dir, err);
    if (!index) {
        out.clear();
        return err;
    }
    out = *index;
    return 0;
}

} // namespace dosimpl
