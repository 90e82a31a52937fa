// Hidden temporary files for files being received: named .XXXXXXXX.talliver (random letters and
// digits first, so that their DOS aliases differ and stay put), mode 0600
// until they are put in place, each locked (flock) for as long as this process holds it, and
// registered with the host so that SIGTERM and SIGHUP remove it. A temporary file of this
// pattern that nobody holds locked was left by a run that is gone, and the next receiver
// removes it. The DOS path handed out for one leads back to it without a directory search.
#include "layer/dos.h"
#include "platform/dos_posix/dos_internal.h"
#include "platform/host/cleanup.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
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
        FILE *f = stream_on_fd(fd, drive, mode);
        if (!f) {
            int err = errno;
            close(fd);
            drop(h, true);
            errno = err;
            return nullptr;
        }
        h.dos = dos;
        h.drive = loc.drive;
        held.push_back(h);
        std::memcpy(path_out, dos.c_str(), dos.size() + 1);
        return f;
    }
    errno = EEXIST;
    return nullptr;
}

int16_t dos_remove_stale_temps(const char *dir) {
    int drive = path_drive(dir ? dir : "");
    Location loc;
    if (int err = resolve_dir(dir ? dir : "", loc))
        return static_cast<int16_t>(fail(err, drive, true));
    std::string base = host_path(loc);
    DIR *d = opendir(base.c_str());
    if (!d) return static_cast<int16_t>(fail(errno, drive, false));
    int16_t removed = 0;
    while (struct dirent *de = readdir(d)) {
        if (!is_temp_name(de->d_name)) continue;
        std::string path = base + "/" + de->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
            continue;
        int fd = lock_file(path, st); // fails while a running copy holds it
        if (fd < 0) continue;
        if (unlink_own(path) == 0) removed++;
        close(fd);
    }
    closedir(d);
    return removed;
}
