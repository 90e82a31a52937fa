// Directories made and dated, and the host's own (long) names beside the DOS names: what a
// received tree needs on a host whose names are not DOS names.
#include "layer/dos.h"
#include "platform/dos_posix/dos_internal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace dosimpl;

namespace {

int16_t failed(int err, int drive, bool writing) {
    return static_cast<int16_t>(fail(err, drive, writing));
}

// One component of a host path: a peer's name never climbs, never splits into two.
bool plain_host_name(const char *host) {
    return host && *host && std::strcmp(host, ".") != 0 && std::strcmp(host, "..") != 0 &&
           !std::strchr(host, '/');
}

int make_dir_at(const Location &parent, const std::string &host) {
    std::string dir = host_path(parent);
    OwnChange change(dir);
    if (mkdir((dir + "/" + host).c_str(), 0777) != 0) return errno;
    change.done("", host);
    return 0;
}

// The directory dir names and one host name in it: the entry's location, and whether it is
// there (lstat: a link is the entry itself).
int host_entry(const char *dir, const char *host, Location &loc, bool &exists) {
    if (!plain_host_name(host)) return EINVAL;
    if (int err = resolve_dir(dir ? dir : "", loc)) return err;
    loc.comps.push_back(host);
    struct stat st;
    exists = lstat(host_path(loc).c_str(), &st) == 0;
    return 0;
}

} // namespace

int16_t dos_make_dir(const char *path) {
    int drive = path_drive(path ? path : "");
    Resolved r;
    if (!path) return failed(EINVAL, drive, true);
    if (int err = resolve(path, RESOLVE_CREATE, r)) return failed(err, drive, true);
    if (r.exists || r.loc.comps.empty()) return failed(EEXIST, drive, true);
    std::string host = r.loc.comps.back();
    r.loc.comps.pop_back();
    if (int err = make_dir_at(r.loc, host)) return failed(err, drive, true);
    return 0;
}

int16_t dos_set_dir_time(const char *path, uint16_t date, uint16_t time) {
    int drive = path_drive(path ? path : "");
    Location loc;
    if (!path) return failed(EINVAL, drive, true);
    if (int err = resolve_dir(path, loc)) return failed(err, drive, true);
    struct timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = unpack_time(date, time);
    times[1].tv_nsec = 0;
    if (utimensat(AT_FDCWD, host_path(loc).c_str(), times, 0) != 0)
        return failed(errno, drive, true);
    return 0;
}

bool dos_host_names() {
    return true;
}

int16_t dos_host_name(const char *path, char *out, int16_t size) {
    int drive = path_drive(path ? path : "");
    Resolved r;
    if (!path || !out || size <= 0) return failed(EINVAL, drive, false);
    if (int err = resolve(path, RESOLVE_EXISTING, r)) return failed(err, drive, false);
    if (r.loc.comps.empty()) return failed(ENOENT, drive, false); // a drive's root has none
    const std::string &host = r.loc.comps.back();
    if (host.size() + 1 > size_t(size)) return failed(ENAMETOOLONG, drive, false);
    std::memcpy(out, host.c_str(), host.size() + 1);
    return 0;
}

int16_t dos_find_host(const char *dir, const char *host, char *dos_name, int16_t size) {
    int drive = path_drive(dir ? dir : "");
    Location loc;
    bool exists;
    if (!dos_name || size <= 0) return failed(EINVAL, drive, false);
    if (int err = host_entry(dir, host, loc, exists)) return failed(err, drive, false);
    if (!exists) return failed(ENOENT, drive, false);
    std::string name = host;
    loc.comps.pop_back();
    std::string dos = dos_name_in(loc, name);
    if (dos.empty()) return failed(ENOENT, drive, false); // no DOS name could be given
    if (dos.size() + 1 > size_t(size)) return failed(ENAMETOOLONG, drive, false);
    std::memcpy(dos_name, dos.c_str(), dos.size() + 1);
    return 0;
}

int16_t dos_make_dir_host(const char *dir, const char *host) {
    int drive = path_drive(dir ? dir : "");
    Location loc;
    bool exists;
    if (int err = host_entry(dir, host, loc, exists)) return failed(err, drive, true);
    if (exists) return failed(EEXIST, drive, true);
    loc.comps.pop_back();
    if (int err = make_dir_at(loc, host)) return failed(err, drive, true);
    return 0;
}

// The same steps as dos_replace takes for a temporary file of ours, onto a host name: the
// replaced file's permissions (or the default ones) from the moment it takes the name.
int16_t dos_replace_host(const char *from, const char *dir, const char *host) {
    int drive = path_drive(dir ? dir : "");
    std::string src;
    int src_drive;
    if (!from || !held_temp(from, src, &src_drive)) return failed(EINVAL, drive, true);
    Location loc;
    bool exists;
    if (int err = host_entry(dir, host, loc, exists)) return failed(err, drive, true);
    if (loc.drive != src_drive) return failed(EXDEV, drive, true);
    std::string dst = host_path(loc);
    mode_t mode = default_file_mode();
    struct stat st;
    if (exists && stat(dst.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return failed(EISDIR, drive, true);
        if (!S_ISREG(st.st_mode) || read_only_mode(dst, st)) return failed(EACCES, drive, true);
        mode = st.st_mode & 0777;
    }
    if (chmod(src.c_str(), mode) != 0) return failed(errno, drive, true);
    std::string src_dir, src_name, dst_dir, dst_name;
    split_host_path(src, src_dir, src_name);
    split_host_path(dst, dst_dir, dst_name);
    OwnChange leaves(src_dir), arrives(dst_dir);
    if (rename(src.c_str(), dst.c_str()) != 0) {
        int err = errno;
        chmod(src.c_str(), 0600);
        return failed(err, drive, true);
    }
    if (src_dir == dst_dir) {
        leaves.done(src_name, dst_name);
    } else {
        leaves.done(src_name, "");
        arrives.done("", dst_name);
    }
    release_temp(src);
    int fd = open(dst_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    return 0;
}
