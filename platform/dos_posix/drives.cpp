// Drives, current directories and DOS path resolution. C: is the host root, the roots given
// (TALLIVER_DRIVE_x, --drive) name further drives; every drive keeps its own current directory, and
// the host process cwd follows the current drive's. Components resolve by their DOS names, and ".."
// is handled on the DOS side, so no path climbs above a drive's root.
#include "layer/dos.h"
#include "platform/dos_posix/dos_internal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace dosimpl {
namespace {

struct Drive {
    bool present = false;
    std::string root;             // canonical host directory
    std::vector<std::string> cwd; // host names below the root
};

struct Drives {
    bool ready = false;
    Drive drive[DRIVES];
    int current = DRIVE_C;
};

Drives table;
dosplat::DriveRoots given; // the roots of the last reset_drives
static_assert(sizeof given.root / sizeof given.root[0] == DRIVES, "a root for every letter");

bool is_sep(char c) {
    return c == '\\' || c == '/';
}

bool contains(const std::string &root, const std::string &path) {
    if (root == "/") return !path.empty() && path[0] == '/';
    return path == root || (path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

// Splits an absolute host path into its components, "." and ".." taken lexically.
std::vector<std::string> split_host(const std::string &path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string p = path.substr(i, j - i);
        if (p == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!p.empty() && p != ".") {
            parts.push_back(p);
        }
        i = j + 1;
    }
    return parts;
}

// The drive an absolute host path lies on: C: when it holds it, else the most specific root.
bool locate(const std::string &host_abs, Location &loc) {
    std::vector<std::string> parts = split_host(host_abs);
    std::string norm;
    for (const std::string &p : parts)
        norm += "/" + p;
    if (norm.empty()) norm = "/";
    int best = -1;
    for (int d = 0; d < DRIVES; d++) {
        const Drive &dr = table.drive[d];
        if (!dr.present || !contains(dr.root, norm)) continue;
        if (d == DRIVE_C) {
            best = d;
            break;
        }
        if (best < 0 || dr.root.size() > table.drive[best].root.size()) best = d;
    }
    if (best < 0) return false;
    size_t skip = split_host(table.drive[best].root).size();
    loc.drive = best;
    loc.comps.assign(parts.begin() + static_cast<long>(skip), parts.end());
    return true;
}

void setup() {
    table = Drives();
    for (int d = 0; d < DRIVES; d++) {
        const std::string &v = given.root[d];
        char real[PATH_MAX];
        struct stat st;
        if (!v.empty() && realpath(v.c_str(), real) && stat(real, &st) == 0 &&
            S_ISDIR(st.st_mode)) {
            table.drive[d].present = true;
            table.drive[d].root = real;
        }
    }
    if (!table.drive[DRIVE_C].present) {
        table.drive[DRIVE_C].present = true;
        table.drive[DRIVE_C].root = "/";
    }
    table.ready = true;
    char cwd[PATH_MAX];
    Location loc;
    if (getcwd(cwd, sizeof cwd) && locate(cwd, loc)) {
        table.current = loc.drive;
        table.drive[loc.drive].cwd = loc.comps;
    }
}

Drives &drives() {
    if (!table.ready) setup();
    return table;
}

// A DOS component as it is looked up: upper case, a trailing dot dropped ("FOO." is "FOO").
std::string dos_component(const std::string &part) {
    std::string n = upper(part);
    if (n.size() > 1 && n.back() == '.') n.pop_back();
    return n;
}

// DOS name `dos` as a host name of its own in dir: its lower-case form (what this program
// creates), else its upper-case one.
int own_name_on_disk(const std::string &dir, const std::string &dos, std::string &host_name) {
    for (const std::string &cand : {lower(dos), dos}) {
        struct stat st;
        if (lstat((dir + "/" + cand).c_str(), &st) == 0) {
            host_name = cand;
            return 0;
        }
    }
    return ENOENT;
}

// The host name of DOS name `dos` in a host directory. A directory that may be entered but not
// read still finds the names that stand for themselves.
int lookup(const std::string &dir, const std::string &dos, std::string &host_name) {
    int err;
    const DirIndex *entries = dir_index(dir, err);
    if (entries) {
        const DirEntry *e = by_dos_name(entries, dos);
        if (!e) return ENOENT;
        host_name = e->host;
        return 0;
    }
    if (err != EACCES || !valid_83(dos)) return err;
    return own_name_on_disk(dir, dos, host_name);
}

// The host name of the file whose own name is DOS name `dos`, case aside; never a file that
// only its alias makes look like it (a file received as REPORT~1.TXT must not replace the
// report_2022.txt that happens to have that alias here).
int lookup_own(const std::string &dir, const std::string &dos, std::string &host_name) {
    int err;
    if (const DirIndex *entries = dir_index(dir, err)) {
        const DirEntry *e = by_dos_name(entries, dos);
        if (e && upper(e->host) == dos) {
            host_name = e->host;
            return 0;
        }
    } else if (err != EACCES) {
        return err;
    }
    // Names that differ only in case have aliases: the one this program creates is taken.
    return own_name_on_disk(dir, dos, host_name);
}

// One step into a subdirectory (or "." / "..") of loc.
int step(Location &loc, const std::string &part) {
    if (part == ".") return 0;
    if (part == "..") {
        if (loc.comps.empty()) return ENOENT; // never above the drive's root
        loc.comps.pop_back();
        return 0;
    }
    std::string host_name;
    int err = lookup(host_path(loc), dos_component(part), host_name);
    if (err) return err;
    loc.comps.push_back(host_name);
    struct stat st;
    if (stat(host_path(loc).c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

struct Parsed {
    int drive = DRIVE_C;
    bool absolute = false;
    bool trailing_sep = false;
    std::vector<std::string> parts;
};

int parse(const std::string &path, Parsed &p) {
    size_t i = 0;
    p.drive = drives().current;
    if (path.size() >= 2 && path[1] == ':') {
        char c = static_cast<char>(upper(path.substr(0, 1))[0]);
        if (c < 'A' || c > 'Z') return ENOENT;
        p.drive = c - 'A';
        i = 2;
    }
    if (!drive_present(p.drive)) return ENOENT;
    if (path.find(':', i) != std::string::npos) return ENOENT;
    p.absolute = i < path.size() && is_sep(path[i]);
    p.trailing_sep = i < path.size() && is_sep(path.back());
    while (i < path.size()) {
        size_t j = i;
        while (j < path.size() && !is_sep(path[j]))
            j++;
        if (j > i) p.parts.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return 0;
}

// The last component of a path that may name a new file: its host name is the lower-case
// form, which must not already be there under another DOS name.
int new_name(Location &loc, const std::string &dos) {
    if (!valid_83(dos)) return has_wildcards(dos) ? ENOENT : EINVAL;
    std::string host_name = lower(dos);
    struct stat st;
    if (lstat((host_path(loc) + "/" + host_name).c_str(), &st) == 0) return EEXIST;
    loc.comps.push_back(host_name);
    return 0;
}

} // namespace

bool drive_present(int drive) {
    return drive >= 0 && drive < DRIVES && drives().drive[drive].present;
}

int current_drive() {
    return drives().current;
}

int path_drive(const std::string &dos_path) {
    if (dos_path.size() >= 2 && dos_path[1] == ':') {
        char c = static_cast<char>(upper(dos_path.substr(0, 1))[0]);
        if (c >= 'A' && c <= 'Z') return c - 'A';
    }
    return current_drive();
}

std::string host_path(const Location &loc) {
    std::string p = drives().drive[loc.drive].root;
    for (const std::string &c : loc.comps) {
        if (p.back() != '/') p += '/';
        p += c;
    }
    return p;
}

void reset_drives(const dosplat::DriveRoots &drives_given) {
    given = drives_given;
    table.ready = false;
    drives();
}

int resolve(const std::string &dos_path, ResolveMode mode, Resolved &out) {
    Parsed p;
    if (int err = parse(dos_path, p)) return err;
    Location loc;
    loc.drive = p.drive;
    if (!p.absolute) loc.comps = drives().drive[p.drive].cwd;
    bool last_is_name =
        !p.parts.empty() && !p.trailing_sep && p.parts.back() != "." && p.parts.back() != "..";
    size_t dirs = last_is_name ? p.parts.size() - 1 : p.parts.size();
    for (size_t i = 0; i < dirs; i++)
        if (int err = step(loc, p.parts[i])) return err;
    out.exists = true;
    if (last_is_name) {
        std::string dos = dos_component(p.parts.back());
        std::string host_name;
        int err = mode == RESOLVE_OWN_NAME ? lookup_own(host_path(loc), dos, host_name)
                                           : lookup(host_path(loc), dos, host_name);
        if (err == 0) {
            loc.comps.push_back(host_name);
        } else {
            if (err != ENOENT || mode == RESOLVE_EXISTING) return err;
            if ((err = new_name(loc, dos))) return err;
            out.exists = false;
        }
    }
    out.loc = loc;
    return 0;
}

int resolve_dir(const std::string &dos_path, Location &out) {
    Resolved r;
    if (int err = resolve(dos_path, RESOLVE_EXISTING, r)) return err;
    struct stat st;
    if (stat(host_path(r.loc).c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    out = r.loc;
    return 0;
}

std::string dos_name_in(const Location &dir, const std::string &host_name) {
    int err;
    if (const DirIndex *entries = dir_index(host_path(dir), err)) {
        const DirEntry *e = by_host_name(entries, host_name);
        return e ? e->dos : "";
    }
    struct stat st;
    std::string u = upper(host_name);
    if (valid_83(u) && lstat((host_path(dir) + "/" + host_name).c_str(), &st) == 0) return u;
    return "";
}

// "C:\A\B" for a location; false when a component has no DOS name (or is gone).
static bool dos_form(const Location &loc, std::string &dos, bool fallback) {
    dos = std::string(1, static_cast<char>('A' + loc.drive)) + ":\\";
    Location walk;
    walk.drive = loc.drive;
    for (size_t i = 0; i < loc.comps.size(); i++) {
        std::string name = dos_name_in(walk, loc.comps[i]);
        if (name.empty() && !fallback) return false;
        if (name.empty()) name = upper(loc.comps[i]);
        dos += (i ? "\\" : "") + name;
        walk.comps.push_back(loc.comps[i]);
    }
    return true;
}

bool host_to_dos(const std::string &host_abs, std::string &dos) {
    Location loc;
    if (host_abs.empty() || host_abs[0] != '/' || !locate(host_abs, loc)) return false;
    return dos_form(loc, dos, false);
}

} // namespace dosimpl

using namespace dosimpl;

int16_t dos_get_drive() {
    return static_cast<int16_t>(current_drive());
}

int16_t dos_set_drive(int16_t drive) {
    Drives &t = drives();
    if (drive_present(drive)) {
        t.current = drive;
        Location loc{drive, t.drive[drive].cwd};
        if (chdir(host_path(loc).c_str()) != 0) {
            // The directory went away on the host: DOS still reports it; later calls fail.
        }
    }
    int16_t last = 0;
    for (int d = 0; d < DRIVES; d++)
        if (t.drive[d].present) last = static_cast<int16_t>(d + 1);
    return last;
}

int16_t dos_drive_exists(int16_t drive) {
    return drive_present(drive) ? 1 : 0;
}

int16_t dos_get_current_dir(char *buffer, int16_t size) {
    Drives &t = drives();
    Location loc{t.current, t.drive[t.current].cwd};
    std::string dos;
    dos_form(loc, dos, true);
    if (!buffer || size <= 0 || dos.size() + 1 > static_cast<size_t>(size)) {
        errno = ERANGE;
        return -1;
    }
    std::memcpy(buffer, dos.c_str(), dos.size() + 1);
    return 0;
}

int16_t dos_change_dir(const char *path) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    int drive = path_drive(path);
    Location loc;
    if (int err = resolve_dir(path, loc)) return static_cast<int16_t>(fail(err, drive, false));
    std::string host = host_path(loc);
    if (access(host.c_str(), X_OK) != 0) return static_cast<int16_t>(fail(errno, drive, false));
    if (loc.drive == current_drive() && chdir(host.c_str()) != 0)
        return static_cast<int16_t>(fail(errno, drive, false));
    drives().drive[loc.drive].cwd = loc.comps;
    return 0;
}

namespace dosplat {

int enter_dir(const std::string &host_dir) {
    char *real = realpath(host_dir.c_str(), nullptr);
    if (!real) return errno;
    std::string abs = real;
    free(real);
    Location loc;
    if (!locate(abs, loc)) return ENOENT;
    std::string host = host_path(loc);
    if (chdir(host.c_str()) != 0) return errno;
    Drives &t = drives();
    t.current = loc.drive;
    t.drive[loc.drive].cwd = loc.comps;
    return 0;
}

DriveRoots drive_roots_from_env() {
    DriveRoots drives;
    for (int d = 0; d < dosimpl::DRIVES; d++) {
        char var[] = "TALLIVER_DRIVE_?";
        var[15] = static_cast<char>('A' + d);
        const char *v = getenv(var);
        if (v) drives.root[d] = v;
    }
    return drives;
}

} // namespace dosplat
