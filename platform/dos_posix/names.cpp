// 8.3 names: validity, the blank-padded 11-byte form that wildcard matching works on, and the
// aliases that host names which are not 8.3 names get.
#include "platform/dos_posix/dos_internal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <dirent.h>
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

// The aliases a name may get are those of its group: the start of its base that an alias of d
// digits keeps, with its extension. Numbers only ever go up within a group, so every name costs
// a few tries however many names share the group (a count per full name would try again from 1
// for each of thousands of names that start alike).
void assign_dos_names(std::vector<DirEntry> &entries) {
    std::unordered_map<std::string, int> seen;
    for (const DirEntry &e : entries) {
        std::string u = upper(e.host);
        if (valid_83(u)) seen[u]++;
    }
    std::unordered_set<std::string> taken;
    for (DirEntry &e : entries) {
        std::string u = upper(e.host);
        e.dos.clear();
        if (valid_83(u) && seen[u] == 1) {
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
            int first = d == 1 ? 1 : int(std::pow(10, d - 1) + 0.5), last = first * 10 - 1;
            std::string group = base.substr(0, size_t(7 - d)) + "." + ext + "/" + char('0' + d);
            int &n = next.try_emplace(group, first).first->second;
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

// One directory's entries with their DOS names, kept until the directory changes.
struct CachedDir {
    struct stat seen = {}; // the directory as it was when it was read
    bool trusted = false;  // seen was old enough to tell a later change from it
    std::vector<DirEntry> entries;
    std::unordered_map<std::string, size_t> by_dos, by_host;
};

constexpr size_t CACHE_DIRS = 32;
// A directory changed this recently may change again within the same time stamp: its listing is
// not kept. The host's stamps move in ticks of a few milliseconds.
constexpr int64_t STAMP_TICK_NS = 50000000;

std::unordered_map<std::string, CachedDir> cache;

int64_t ns_of(const struct timespec &t) {
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool same_dir(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           ns_of(a.st_mtim) == ns_of(b.st_mtim) && ns_of(a.st_ctim) == ns_of(b.st_ctim);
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
    assign_dos_names(out);
    return 0;
}

} // namespace

const DirIndex *dir_index(const std::string &host_dir, int &err) {
    struct stat st;
    if (stat(host_dir.c_str(), &st) != 0) {
        err = errno;
        return nullptr;
    }
    auto it = cache.find(host_dir);
    if (it != cache.end() && it->second.trusted && same_dir(it->second.seen, st)) {
        err = 0;
        return &it->second.entries;
    }
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (cache.size() >= CACHE_DIRS && it == cache.end()) cache.clear();
    CachedDir &c = cache[host_dir];
    c = CachedDir();
    if ((err = read_dir(host_dir, c.entries)) != 0) {
        cache.erase(host_dir);
        return nullptr;
    }
    c.seen = st;
    c.trusted = ns_of(st.st_mtim) < ns_of(now) - STAMP_TICK_NS &&
                ns_of(st.st_ctim) < ns_of(now) - STAMP_TICK_NS;
    for (size_t i = 0; i < c.entries.size(); i++) {
        if (!c.entries[i].dos.empty()) c.by_dos.emplace(c.entries[i].dos, i);
        c.by_host.emplace(c.entries[i].host, i);
    }
    return &c.entries;
}

static const CachedDir *cached_of(const DirIndex *index) {
    for (const auto &[path, c] : cache)
        if (&c.entries == index) return &c;
    return nullptr;
}

const DirEntry *by_dos_name(const DirIndex *index, const std::string &dos) {
    const CachedDir *c = cached_of(index);
    if (!c) return nullptr;
    auto it = c->by_dos.find(dos);
    return it == c->by_dos.end() ? nullptr : &c->entries[it->second];
}

const DirEntry *by_host_name(const DirIndex *index, const std::string &host) {
    const CachedDir *c = cached_of(index);
    if (!c) return nullptr;
    auto it = c->by_host.find(host);
    return it == c->by_host.end() ? nullptr : &c->entries[it->second];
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
