// Hidden temporary files for files being received: named .XXXXXXXX.talliver (random letters and
// digits first, so that their DOS aliases differ and stay put), mode 0600
// until they are put in place, each locked (flock) for as long as this process holds it, and
// registered with the host so that SIGTERM and SIGHUP remove it. A temporary file of this
// pattern that nobody holds locked was left by a run that is gone, and the next receiver
// removes it. The DOS path handed out for one leads back to it without a directory search.
#include "layer/dos.h"
#include "platform/dos_posix/dos_internal.h"
#include "platform/host/cleanup.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <strings.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace dosimpl;

namespace {

constexpr char SUFFIX[] = ".talliver";
constexpr size_t RANDOM_CHARS = 8;

struct Held {
    std::string dos;  // the DOS path given out
    std::string host; // its host path
    int drive = 0;    // the drive it is on
    int lock_fd = -1; // holds the flock
    int slot = -1;    // its cleanup slot
};
std::vector<Held> held;

bool is_temp_name(const char *name) {
    size_t n = std::strlen(name), s = sizeof SUFFIX - 1;
    if (n != 1 + RANDOM_CHARS + s || name[0] != '.') return false;
    if (std::strcmp(name + n - s, SUFFIX) != 0) return false;
    for (size_t i = 1; i <= RANDOM_CHARS; i++)
        if (!((name[i] >= 'a' && name[i] <= 'z') || (name[i] >= '0' && name[i] <= '9')))
            return false;
    return true;
}

std::string random_name() {
    static const char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[RANDOM_CHARS];
    if (getrandom(bytes, sizeof bytes, 0) != sizeof bytes) {
        for (unsigned char &b : bytes)
            b = static_cast<unsigned char>(rand());
    }
    std::string name = ".";
    for (unsigned char b : bytes)
        name += chars[b % 36];
    return name + SUFFIX;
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

// The lock that says "a running copy holds this file"; -1 when another process has it (or the
// file was taken away meanwhile).
int lock_file(const std::string &path, const struct stat &expect) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &st) != 0 || st.st_ino != expect.st_ino ||
        st.st_dev != expect.st_dev) {
        close(fd);
        return -1;
    }
    return fd;
}

// Creates, locks and registers one temporary file in host directory `dir`: its write
// descriptor, or -1 with errno (EEXIST: take another name).
int create_locked(const std::string &file, Held &h) {
    // O_EXCL with O_NOFOLLOW: a name planted beforehand, a symlink included, is refused.
    int fd =
        open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || (h.lock_fd = lock_file(file, st)) < 0) {
        // A receiver sweeping stale files took it between the creation and the lock.
        close(fd);
        errno = EEXIST;
        return -1;
    }
    h.host = file;
    h.slot = host::cleanup_add(file.c_str());
    return fd;
}

void drop(Held &h, bool remove) {
    if (remove) unlink_own(h.host);
    host::cleanup_remove(h.slot);
    if (h.lock_fd >= 0) close(h.lock_fd);
}

// The stream on fd of a file now held, kept under its DOS path (copied to path_out); null, the
// descriptor closed and the hold let go (the file removed when `remove`), when there is none.
FILE *register_held(Held &h, int fd, int drive, int loc_drive, const std::string &dos,
                    const char *mode, bool remove, char *path_out) {
    FILE *f = stream_on_fd(fd, drive, mode);
    if (!f) {
        int err = errno;
        close(fd);
        drop(h, remove);
        errno = err;
        return nullptr;
    }
    h.dos = dos;
    h.drive = loc_drive;
    held.push_back(h);
    std::memcpy(path_out, dos.c_str(), dos.size() + 1);
    return f;
}

// Removes the regular files of this user in dir whose names are `ours` and that `pick` chooses
// (by host path and status), but none that a running copy holds. How many, or -1.
int16_t remove_unheld(const char *dir, bool (*ours)(const char *),
                      const std::function<bool(const std::string &, const struct stat &)> &pick) {
    int drive = path_drive(dir);
    Location loc;
    if (int err = resolve_dir(dir, loc)) return static_cast<int16_t>(fail(err, drive, true));
    std::string base = host_path(loc);
    DIR *d = opendir(base.c_str());
    if (!d) return static_cast<int16_t>(fail(errno, drive, false));
    int16_t removed = 0;
    while (struct dirent *de = readdir(d)) {
        if (!ours(de->d_name)) continue;
        std::string path = base + "/" + de->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
            !pick(path, st))
            continue;
        int fd = lock_file(path, st); // fails while a running copy holds it
        if (fd < 0) continue;
        if (unlink_own(path) == 0) removed++;
        close(fd);
    }
    closedir(d);
    return removed;
}

} // namespace

namespace dosimpl {

bool held_temp(const std::string &dos_path, std::string &host, int *drive) {
    for (const Held &h : held)
        if (h.dos == dos_path) {
            host = h.host;
            if (drive) *drive = h.drive;
            return true;
        }
    return false;
}

void release_temp(const std::string &host) {
    for (size_t i = 0; i < held.size(); i++)
        if (held[i].host == host) {
            drop(held[i], false);
            held.erase(held.begin() + long(i));
            return;
        }
}

mode_t default_file_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace dosimpl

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
        Held h;
        OwnChange change(host_path(loc));
        int fd = create_locked(host_path(loc) + "/" + host, h);
        if (fd >= 0) change.done("", host);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            fail(errno, drive, true);
            return nullptr;
        }
        std::string dos = temp_dos_path(dir, loc, host);
        if (dos.empty() || dos.size() + 1 > static_cast<size_t>(size)) {
            close(fd);
            drop(h, true);
            if (dos.empty()) continue; // its DOS name is ambiguous here: take another
            errno = ENAMETOOLONG;
            return nullptr;
        }
        return register_held(h, fd, drive, loc.drive, dos, mode, true, path_out);
    }
    errno = EEXIST;
    return nullptr;
}

int16_t dos_remove_stale_temps(const char *dir) {
    return remove_unheld(dir ? dir : "", is_temp_name,
                         [](const std::string &, const struct stat &) { return true; });
}

// ---- partial files: .KKKKKKKK.tlpart, mode 0600, locked while held, never in the cleanup

namespace {

constexpr char PARTIAL_SUFFIX[] = ".tlpart";
constexpr size_t KEY_CHARS = 8;

bool is_partial_name(const char *name) {
    size_t n = std::strlen(name), s = sizeof PARTIAL_SUFFIX - 1;
    if (n != 1 + KEY_CHARS + s || name[0] != '.' || std::strcmp(name + n - s, PARTIAL_SUFFIX))
        return false;
    for (size_t i = 1; i <= KEY_CHARS; i++)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

std::string partial_name(const char *key) {
    std::string name = ".";
    for (size_t i = 0; i < KEY_CHARS && key[i]; i++)
        name += char(std::tolower(static_cast<unsigned char>(key[i])));
    return name + PARTIAL_SUFFIX;
}

// The existing partial, ours and a regular file, opened for writing at its end and locked.
int open_existing(const std::string &file, Held &h) {
    int fd = open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    if ((h.lock_fd = lock_file(file, st)) < 0 || lseek(fd, 0, SEEK_END) < 0) {
        close(fd);
        errno = EBUSY;
        return -1;
    }
    h.host = file;
    return fd;
}

} // namespace

FILE *dos_open_partial(const char *key, int16_t fresh, char *path_out, int16_t size) {
    if (!key || std::strlen(key) != KEY_CHARS || !path_out || size <= 0) {
        errno = EINVAL;
        return nullptr;
    }
    int drive = path_drive("");
    Location loc;
    if (int err = resolve_dir("", loc)) {
        fail(err, drive, true);
        return nullptr;
    }
    std::string host = partial_name(key);
    std::string file = host_path(loc) + "/" + host;
    release_temp(file); // one this process still holds from an earlier file: taken anew
    Held h;
    int fd = open_existing(file, h);
    if (fd >= 0 && fresh) { // ours now: emptied by a new file in its place
        unlink_own(file);
        close(fd);
        drop(h, false);
        h = Held();
        fd = -1;
        errno = ENOENT;
    }
    if (fd < 0 && errno == ENOENT) {
        OwnChange change(host_path(loc));
        fd = create_locked(file, h);
        if (fd >= 0) change.done("", host);
        host::cleanup_remove(h.slot); // SIGTERM leaves it for the next run to resume
        h.slot = -1;
    }
    if (fd < 0) {
        fail(errno, drive, true);
        return nullptr;
    }
    std::string dos = temp_dos_path("", loc, host);
    if (dos.empty() || dos.size() + 1 > static_cast<size_t>(size)) {
        close(fd);
        drop(h, false);
        errno = dos.empty() ? EEXIST : ENAMETOOLONG;
        return nullptr;
    }
    return register_held(h, fd, drive, loc.drive, dos, "wb", false, path_out);
}

int16_t dos_sweep_partials(const char *prefix, int16_t days) {
    std::string wanted = prefix ? partial_name(prefix).substr(0, 5) : "";
    time_t oldest = time(nullptr) - time_t(days) * 86400;
    return remove_unheld("", is_partial_name, [&](const std::string &path, const struct stat &st) {
        std::string name = path.substr(path.rfind('/') + 1);
        bool named = !wanted.empty() && strncasecmp(name.c_str(), wanted.c_str(), 5) == 0;
        if (!named && st.st_mtime >= oldest) return false;
        release_temp(path); // one this process left is no longer in use either
        return true;
    });
}

int64_t dos_free_space() {
    Location loc;
    struct statvfs st;
    if (resolve_dir("", loc) != 0 || statvfs(host_path(loc).c_str(), &st) != 0) return -1;
    return int64_t(st.f_bavail) * int64_t(st.f_frsize);
}
