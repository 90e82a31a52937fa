// Whole-file operations on DOS paths: rename, replace, delete, attributes and hidden
// temporary files.
#include "layer/dos.h"
#include "platform/dos_posix/dos_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace dosimpl;

namespace {

int16_t failed(int err, int drive, bool writing) {
    return static_cast<int16_t>(fail(err, drive, writing));
}

// A file DOS would not let the user change: a regular file, or a link to one, that is
// read-only (a link's target is what the user sees under the name).
bool read_only_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && read_only_mode(path, st);
}

int rename_no_replace(const std::string &from, const std::string &to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    struct stat st; // a file system without the flag: check, then rename
    if (lstat(to.c_str(), &st) == 0) return EEXIST;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// A rename (`op`, 0 or a host errno) as a change of ours to each directory it touches, so that
// their kept indexes follow it.
template <class Op> int own_rename(const std::string &from, const std::string &to, Op op) {
    std::string from_dir, from_name, to_dir, to_name;
    split_host_path(from, from_dir, from_name);
    split_host_path(to, to_dir, to_name);
    if (from_dir == to_dir) {
        OwnChange change(from_dir);
        int err = op();
        if (err == 0) change.done(from_name, to_name);
        return err;
    }
    OwnChange leaves(from_dir), arrives(to_dir);
    int err = op();
    if (err == 0) {
        leaves.done(from_name, "");
        arrives.done("", to_name);
    }
    return err;
}

// Makes a rename in a directory durable; a directory that cannot be synchronised is left so.
void sync_dir(const Location &file) {
    Location dir = file;
    dir.comps.pop_back();
    int fd = open(host_path(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Both ends of a rename: `from` must exist, `to` may be new.
int16_t rename_ends(const char *from, const char *to, Resolved &a, Resolved &b,
                    ResolveMode to_mode = RESOLVE_CREATE) {
    if (!from || !to) return failed(EINVAL, current_drive(), true);
    int drive = path_drive(from);
    if (int err = resolve(from, RESOLVE_EXISTING, a)) return failed(err, drive, true);
    if (a.loc.comps.empty()) return failed(EACCES, drive, true); // a drive's root
    if (int err = resolve(to, to_mode, b)) return failed(err, path_drive(to), true);
    if (b.loc.comps.empty()) return failed(EEXIST, drive, true);
    if (a.loc.drive != b.loc.drive) return failed(EXDEV, drive, true);
    return 0;
}

} // namespace

int16_t dos_rename(const char *from, const char *to) {
    Resolved a, b;
    if (rename_ends(from, to, a, b)) return -1;
    if (b.exists) return failed(EEXIST, b.loc.drive, true);
    std::string from_host = host_path(a.loc), to_host = host_path(b.loc);
    if (int err =
            own_rename(from_host, to_host, [&] { return rename_no_replace(from_host, to_host); }))
        return failed(err, a.loc.drive, true);
    return 0;
}

// A temporary file of ours put in place of `to`: chmod first, so that it has its final mode
// (the replaced file's, or the default one) the moment it takes the name.
static int16_t replace_temp(const std::string &src, int src_drive, const char *to) {
    int drive = path_drive(to);
    Resolved b;
    if (int err = resolve(to, RESOLVE_OWN_NAME, b)) return failed(err, drive, true);
    if (b.loc.comps.empty()) return failed(EEXIST, drive, true);
    if (b.loc.drive != src_drive) return failed(EXDEV, src_drive, true);
    std::string dst = host_path(b.loc);
    mode_t mode = default_file_mode();
    struct stat st;
    if (b.exists && stat(dst.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return failed(EISDIR, b.loc.drive, true);
        if (read_only_file(dst)) return failed(EACCES, b.loc.drive, true);
        mode = st.st_mode & 0777;
    }
    if (chmod(src.c_str(), mode) != 0) return failed(errno, drive, true);
    if (int err = own_rename(src, dst,
                             [&] { return rename(src.c_str(), dst.c_str()) == 0 ? 0 : errno; })) {
        chmod(src.c_str(), 0600);
        return failed(err, drive, true);
    }
    release_temp(src);
    sync_dir(b.loc);
    return 0;
}

int16_t dos_replace(const char *from, const char *to) {
    std::string held;
    int held_drive;
    if (from && to && held_temp(from, held, &held_drive)) return replace_temp(held, held_drive, to);
    Resolved a, b;
    if (rename_ends(from, to, a, b, RESOLVE_OWN_NAME)) return -1;
    std::string src = host_path(a.loc), dst = host_path(b.loc);
    struct stat st;
    if (stat(src.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return failed(EISDIR, a.loc.drive, true);
    if (b.exists && stat(dst.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return failed(EISDIR, b.loc.drive, true);
        if (read_only_file(dst)) return failed(EACCES, b.loc.drive, true);
        chmod(src.c_str(), st.st_mode & 0777); // the new content keeps the old file's permissions
    }
    if (int err =
            own_rename(src, dst, [&] { return rename(src.c_str(), dst.c_str()) == 0 ? 0 : errno; }))
        return failed(err, a.loc.drive, true);
    sync_dir(b.loc);
    return 0;
}

int16_t dos_delete(const char *path) {
    if (!path) return failed(EINVAL, current_drive(), true);
    std::string held;
    if (held_temp(path, held)) {
        int err = unlink_own(held);
        release_temp(held);
        return err && err != ENOENT ? failed(err, path_drive(path), true) : 0;
    }
    int drive = path_drive(path);
    Resolved r;
    if (int err = resolve(path, RESOLVE_EXISTING, r)) return failed(err, drive, true);
    std::string host = host_path(r.loc);
    if (r.loc.comps.empty()) return failed(EACCES, drive, true);
    if (read_only_file(host)) return failed(EACCES, drive, true);
    if (int err = unlink_own(host)) return failed(err, drive, true);
    return 0;
}

int16_t dos_remove_dir(const char *path) {
    if (!path) return failed(EINVAL, current_drive(), true);
    int drive = path_drive(path);
    Resolved r;
    if (int err = resolve(path, RESOLVE_EXISTING, r)) return failed(err, drive, true);
    if (r.loc.comps.empty()) return failed(EACCES, drive, true); // a drive's root
    std::string host = host_path(r.loc), dir, name;
    split_host_path(host, dir, name);
    struct stat st;
    if (lstat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return failed(ENOTDIR, drive, true);
    OwnChange change(dir);
    if (rmdir(host.c_str()) != 0) return failed(errno == EEXIST ? ENOTEMPTY : errno, drive, true);
    change.done(name, "");
    return 0;
}

int16_t dos_get_attributes(const char *path, uint16_t *attrib) {
    if (!path || !attrib) return failed(EINVAL, current_drive(), false);
    int drive = path_drive(path);
    Resolved r;
    if (int err = resolve(path, RESOLVE_EXISTING, r)) return failed(err, drive, false);
    uint8_t a;
    struct stat st;
    std::string name = r.loc.comps.empty() ? "" : r.loc.comps.back();
    if (!entry_attributes(host_path(r.loc), name, a, st)) return failed(errno, drive, false);
    *attrib = a;
    return 0;
}
