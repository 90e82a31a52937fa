// Whole-file operations on DOS paths: rename, replace, delete, attributes and hidden
// temporary files.
#include "layer/dos.h"
#include "platform/dos_posix/dos_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

using namespace dosimpl;

namespace {

int16_t failed(int err, int drive, bool writing) {
    return static_cast<int16_t>(fail(err, drive, writing));
}

// A file DOS would not let the user change: a regular file the user cannot write.
bool read_only_file(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), W_OK) != 0;
}

int rename_no_replace(const std::string &from, const std::string &to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    struct stat st; // a file system without the flag: check, then rename
    if (lstat(to.c_str(), &st) == 0) return EEXIST;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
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
int16_t rename_ends(const char *from, const char *to, Resolved &a, Resolved &b) {
    if (!from || !to) return failed(EINVAL, current_drive(), true);
    int drive = path_drive(from);
    if (int err = resolve(from, RESOLVE_EXISTING, a)) return failed(err, drive, true);
    if (a.loc.comps.empty()) return failed(EACCES, drive, true); // a drive's root
    if (int err = resolve(to, RESOLVE_CREATE, b)) return failed(err, path_drive(to), true);
    if (b.loc.comps.empty()) return failed(EEXIST, drive, true);
    if (a.loc.drive != b.loc.drive) return failed(EXDEV, drive, true);
    return 0;
}

std::string random_name() {
    static const char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[8];
    if (getrandom(bytes, sizeof bytes, 0) != sizeof bytes) {
        for (unsigned char &b : bytes)
            b = static_cast<unsigned char>(rand());
    }
    std::string name = ".";
    for (unsigned char b : bytes)
        name += chars[b % 36];
    return name;
}

bool temp_mode(const char *mode) {
    return mode && (std::strcmp(mode, "w") == 0 || std::strcmp(mode, "wb") == 0);
}

// The DOS path of a new temporary file, checked to lead back to it; "" if it does not.
std::string temp_dos_path(const std::string &dir, const Location &loc, const std::string &host) {
    std::string name = dos_name_in(loc, host);
    if (name.empty()) return "";
    std::string path = dir;
    if (!path.empty() && !std::strchr("\\/:", path.back())) path += '\\';
    path += name;
    Resolved r;
    Location expect = loc;
    expect.comps.push_back(host);
    if (resolve(path, RESOLVE_EXISTING, r) != 0 || host_path(r.loc) != host_path(expect)) return "";
    return path;
}

} // namespace

int16_t dos_rename(const char *from, const char *to) {
    Resolved a, b;
    if (rename_ends(from, to, a, b)) return -1;
    if (b.exists) return failed(EEXIST, b.loc.drive, true);
    if (int err = rename_no_replace(host_path(a.loc), host_path(b.loc)))
        return failed(err, a.loc.drive, true);
    return 0;
}

int16_t dos_replace(const char *from, const char *to) {
    Resolved a, b;
    if (rename_ends(from, to, a, b)) return -1;
    std::string src = host_path(a.loc), dst = host_path(b.loc);
    struct stat st;
    if (stat(src.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return failed(EISDIR, a.loc.drive, true);
    if (b.exists && stat(dst.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return failed(EISDIR, b.loc.drive, true);
        if (read_only_file(dst)) return failed(EACCES, b.loc.drive, true);
        chmod(src.c_str(), st.st_mode & 0777); // the new content keeps the old file's permissions
    }
    if (rename(src.c_str(), dst.c_str()) != 0) return failed(errno, a.loc.drive, true);
    sync_dir(b.loc);
    return 0;
}

int16_t dos_delete(const char *path) {
    if (!path) return failed(EINVAL, current_drive(), true);
    int drive = path_drive(path);
    Resolved r;
    if (int err = resolve(path, RESOLVE_EXISTING, r)) return failed(err, drive, true);
    std::string host = host_path(r.loc);
    if (r.loc.comps.empty()) return failed(EACCES, drive, true);
    if (read_only_file(host)) return failed(EACCES, drive, true);
    if (unlink(host.c_str()) != 0) return failed(errno, drive, true);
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

FILE *dos_create_temp(const char *dir, char *path_out, int16_t size, const char *mode) {
    if (!dir || !path_out || size <= 0 || !temp_mode(mode)) {
        errno = EINVAL;
        return nullptr;
    }
    int drive = path_drive(dir);
    Location loc;
    if (int err = resolve_dir(dir, loc)) {
        fail(err, drive, true);
        return nullptr;
    }
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string host = random_name();
        std::string file = host_path(loc) + "/" + host;
        // O_EXCL with O_NOFOLLOW: a name planted beforehand, a symlink included, is refused.
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                      0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            fail(errno, drive, true);
            return nullptr;
        }
        std::string dos = temp_dos_path(dir, loc, host);
        if (dos.empty() || dos.size() + 1 > static_cast<size_t>(size)) {
            close(fd);
            unlink(file.c_str());
            if (dos.empty()) continue; // its DOS name is ambiguous here: take another
            errno = ENAMETOOLONG;
            return nullptr;
        }
        FILE *f = stream_on_fd(fd, drive, mode);
        if (!f) {
            int err = errno;
            close(fd);
            unlink(file.c_str());
            errno = err;
            return nullptr;
        }
        std::memcpy(path_out, dos.c_str(), dos.size() + 1);
        return f;
    }
    errno = EEXIST;
    return nullptr;
}
