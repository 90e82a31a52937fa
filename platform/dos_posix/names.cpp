// 8.3 names: validity, the blank-padded 11-byte form that wildcard matching works on, and the
// aliases that host names which are not 8.3 names get.
#include "platform/dos_posix/dos_internal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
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

// One directory's entries with their DOS names, kept until the directory changes. The changes
// this process makes itself (OwnChange) are made to the kept entries too, with the DOS names
// exactly as a fresh read would give them.
struct CachedDir {
    struct stat seen = {}; // the directory as it was when read, or after our last change
    bool trusted = false;  // seen was old enough to tell a later change from it
    bool kept = false;     // carried across our own changes since it was known exact
    int64_t exact_ns = 0;  // when it was known to be exact: read, or trusted until our change
    std::vector<DirEntry> entries;                       // sorted by host name
    std::unordered_map<std::string, std::string> by_dos; // DOS name -> host name
    std::unordered_map<std::string, int> upper83;        // entries per valid 8.3 upper-case name
    std::unordered_map<std::string, int> groups;         // entries with an alias, per alias group
};

constexpr size_t CACHE_DIRS = 32;
// A directory changed this recently may change again within the same time stamp: its listing is
// not kept. The host's stamps move in ticks of a few milliseconds.
constexpr int64_t STAMP_TICK_NS = 50000000;
// A listing carried across our own changes while the stamps are that recent would not show a
// change by someone else within the same tick as one of ours: it is read again this often.
constexpr int64_t VERIFY_NS = 1000000000;

std::unordered_map<std::string, CachedDir> cache;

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

// The group an entry's alias is first looked for in: the start of its base an alias of one
// digit keeps, with its extension (assign_dos_names).
std::string first_group(const std::string &host) {
    std::string base, ext;
    alias_parts(host, base, ext);
    return base.substr(0, 6) + "." + ext;
}

// An alias of one digit (NAME~N.EXT): one of the first group's, not of a wider number.
bool first_width_alias(const std::string &dos) {
    size_t tilde = dos.find('~');
    return tilde != std::string::npos && tilde + 1 < dos.size() && dos[tilde + 1] >= '1' &&
           dos[tilde + 1] <= '9' && (tilde + 2 == dos.size() || dos[tilde + 2] == '.');
}

// The entry stands for itself: a valid 8.3 name no other entry shares in upper case.
bool self_named(const CachedDir &c, const std::string &upper_host) {
    if (!valid_83(upper_host)) return false;
    auto it = c.upper83.find(upper_host);
    return it != c.upper83.end() && it->second == 1;
}

// Every DOS name afresh, as a read gives them, and the lookups with them.
void rename_all(CachedDir &c) {
    assign_dos_names(c.entries);
    c.by_dos.clear();
    c.upper83.clear();
    c.groups.clear();
    for (const DirEntry &e : c.entries) {
        std::string u = upper(e.host);
        if (valid_83(u)) c.upper83[u]++;
        if (!e.dos.empty()) c.by_dos.emplace(e.dos, e.host);
    }
    for (const DirEntry &e : c.entries)
        if (!self_named(c, upper(e.host))) c.groups[first_group(e.host)]++;
}

// A name that came. Most names change no other entry's DOS name: a valid 8.3 name that is no
// other entry's name, alias or upper-case form stands for itself; a name alone in its alias
// group takes the first alias of the group that no name stands for. Any other renames all.
void add_entry(CachedDir &c, const std::string &host) {
    auto at = std::lower_bound(c.entries.begin(), c.entries.end(), host, by_host);
    if (at != c.entries.end() && at->host == host) return; // a name replaced: no change
    std::string u = upper(host), dos;
    bool valid = valid_83(u);
    if (valid && !c.upper83.count(u) && !c.by_dos.count(u)) {
        dos = u;
    } else if (!valid && !c.groups.count(first_group(host))) {
        std::string base, ext;
        alias_parts(host, base, ext);
        for (int n = 1; n <= 9 && dos.empty(); n++) {
            std::string alias = make_alias(base, ext, n);
            if (!c.by_dos.count(alias)) dos = alias;
        }
    }
    c.entries.insert(at, DirEntry{host, dos});
    if (valid) c.upper83[u]++;
    if (dos.empty()) {
        rename_all(c);
        return;
    }
    c.by_dos.emplace(dos, host);
    if (!valid) c.groups[first_group(host)]++;
}

// A name that went. Most change no other entry's DOS name: one that stood for itself and has no
// `~` (no alias was kept from it), or one alone in its alias group with an alias of one digit.
// Any other renames all.
void remove_entry(CachedDir &c, const std::string &host) {
    auto at = std::lower_bound(c.entries.begin(), c.entries.end(), host, by_host);
    if (at == c.entries.end() || at->host != host) return;
    std::string u = upper(host), dos = at->dos;
    bool self = self_named(c, u);
    c.entries.erase(at);
    if (!dos.empty()) c.by_dos.erase(dos);
    if (valid_83(u) && --c.upper83[u] == 0) c.upper83.erase(u);
    if (self) {
        if (u.find('~') != std::string::npos) rename_all(c);
        return;
    }
    std::string group = first_group(host);
    if (--c.groups[group] == 0) c.groups.erase(group);
    if (valid_83(u) || c.groups.count(group) || !first_width_alias(dos)) rename_all(c);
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
    if (cache.size() >= CACHE_DIRS && it == cache.end()) cache.clear();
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
    rename_all(c);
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
        cache.erase(it);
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
