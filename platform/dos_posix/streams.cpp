// File streams on DOS paths: real FILE streams (fopencookie) over host descriptors. Text mode
// reads by the DOS rules, which also take a Unix file as it is: CR LF reads as LF, the first
// Ctrl-Z ends the text. It writes text in the host's form, LF as LF, so a text file received on
// Linux is a Linux text file; TALLIVER_TEXT=crlf writes LF as CR LF, as DOS does. A failed write
// is sticky: every later write and the close fail too, so a full disk is never reported as
// success.
#include "layer/dos.h"
#include "platform/dos_posix/dos_internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <unordered_map>

namespace dosimpl {
namespace {

struct Stream {
    int fd = -1;
    int drive = DRIVE_C;
    bool text = false;
    bool writing = false;
    FILE *file = nullptr;
    // Text reading: raw bytes read ahead, and whether the Ctrl-Z was met.
    unsigned char raw[4096];
    size_t pos = 0, len = 0;
    bool ctrl_z = false;
    int write_errno = 0;        // first write failure; every later write and the close repeat it
    bool stamp_pending = false; // a time set while writing, applied again at the close
    struct timespec stamp = {};
};

std::unordered_map<FILE *, Stream *> open_streams;
bool text_crlf = false; // text streams write CR LF (TALLIVER_TEXT=crlf)

int raw_fill(Stream &s) {
    ssize_t r;
    do
        r = ::read(s.fd, s.raw, sizeof s.raw);
    while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    s.pos = 0;
    s.len = static_cast<size_t>(r);
    return r > 0 ? 1 : 0;
}

// Next raw byte: 0..255, -1 at the end, -2 on an error (errno set).
int raw_next(Stream &s, bool consume) {
    if (s.pos == s.len) {
        int r = raw_fill(s);
        if (r <= 0) return r < 0 ? -2 : -1;
    }
    return consume ? s.raw[s.pos++] : s.raw[s.pos];
}

ssize_t text_read(Stream &s, char *out, size_t n) {
    size_t k = 0;
    while (k < n && !s.ctrl_z) {
        int c = raw_next(s, true);
        if (c == -1) break;
        if (c == -2) {
            if (k) break; // deliver what we have; the error comes back on the next read
            return fail(errno, s.drive, false);
        }
        if (c == 26) {
            s.ctrl_z = true;
            break;
        }
        if (c == '\r') {
            int next = raw_next(s, false); // may read ahead: a CR at the end of a block
            if (next == '\n') continue;    // CR LF: the LF comes next
        }
        out[k++] = static_cast<char>(c);
    }
    return static_cast<ssize_t>(k);
}

ssize_t cookie_read(void *cookie, char *out, size_t n) {
    Stream &s = *static_cast<Stream *>(cookie);
    if (s.text) return text_read(s, out, n);
    ssize_t r;
    do
        r = ::read(s.fd, out, n);
    while (r < 0 && errno == EINTR);
    return r < 0 ? fail(errno, s.drive, false) : r;
}

bool write_all(int fd, const char *data, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool text_write(int fd, const char *data, size_t n) {
    char out[4096];
    size_t k = 0;
    for (size_t i = 0; i < n; i++) {
        if (k + 2 > sizeof out) {
            if (!write_all(fd, out, k)) return false;
            k = 0;
        }
        if (data[i] == '\n') out[k++] = '\r';
        out[k++] = data[i];
    }
    return write_all(fd, out, k);
}

// Returns n, or 0 on failure, as fopencookie asks.
ssize_t cookie_write(void *cookie, const char *data, size_t n) {
    Stream &s = *static_cast<Stream *>(cookie);
    if (!s.write_errno) {
        if (s.text && text_crlf ? text_write(s.fd, data, n) : write_all(s.fd, data, n))
            return static_cast<ssize_t>(n);
        s.write_errno = errno;
    }
    fail(s.write_errno, s.drive, true);
    return 0;
}

int cookie_seek(void *cookie, off64_t *offset, int whence) {
    Stream &s = *static_cast<Stream *>(cookie);
    off_t target = *offset;
    if (whence == SEEK_CUR) { // the position of the bytes handed out, not of the read-ahead
        off_t here = lseek(s.fd, 0, SEEK_CUR);
        if (here < 0) return fail(errno, s.drive, false);
        target += here - static_cast<off_t>(s.len - s.pos);
        if (*offset == 0) { // a tell: nothing moves, a Ctrl-Z met stays met
            *offset = target;
            return 0;
        }
        whence = SEEK_SET;
    }
    off_t r = lseek(s.fd, target, whence);
    if (r < 0) return fail(errno, s.drive, false);
    s.pos = s.len = 0;
    s.ctrl_z = false;
    *offset = r;
    return 0;
}

int cookie_close(void *cookie) {
    Stream *s = static_cast<Stream *>(cookie);
    int err = s->write_errno;
    if (s->stamp_pending) {
        struct timespec times[2] = {{0, UTIME_OMIT}, s->stamp};
        futimens(s->fd, times);
    }
    if (::close(s->fd) != 0 && !err && errno != EINTR) err = errno;
    open_streams.erase(s->file);
    int drive = s->drive;
    bool writing = s->writing;
    delete s;
    return err ? fail(err, drive, writing) : 0;
}

// Opens a host descriptor fit for a stream: regular files and character devices only (a FIFO
// would block, a socket cannot be opened). -1 with errno on failure.
int open_host(const std::string &path, bool writing, int flags) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return errno = EISDIR, -1;
        if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) return errno = EACCES, -1;
    }
    int fd =
        open(path.c_str(),
             (writing ? O_WRONLY : O_RDONLY) | flags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    int err = 0;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode))
        err = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
    if (err) {
        ::close(fd);
        return errno = err, -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool parse_mode(const char *mode, bool &writing, bool &text) {
    if (!mode) return false;
    std::string m = mode;
    if (m != "r" && m != "w" && m != "rb" && m != "wb") return false;
    writing = m[0] == 'w';
    text = m.size() == 1;
    return true;
}

Stream *stream_of(FILE *f) {
    auto it = open_streams.find(f);
    return it == open_streams.end() ? nullptr : it->second;
}

} // namespace

FILE *stream_on_fd(int fd, int drive, const char *mode) {
    bool writing, text;
    if (!parse_mode(mode, writing, text)) {
        errno = EINVAL;
        return nullptr;
    }
    Stream *s = new Stream;
    s->fd = fd;
    s->drive = drive;
    s->text = text;
    s->writing = writing;
    cookie_io_functions_t io = {cookie_read, cookie_write, cookie_seek, cookie_close};
    s->file = fopencookie(s, writing ? "w" : "r", io);
    if (!s->file) {
        int err = errno;
        delete s;
        errno = err;
        return nullptr;
    }
    open_streams[s->file] = s;
    return s->file;
}

int stream_fd(FILE *f) {
    Stream *s = stream_of(f);
    return s ? s->fd : -1;
}

bool text_form_from_env(std::string &error) {
    const char *v = getenv("TALLIVER_TEXT");
    std::string form = lower(v ? v : "");
    if (form.empty() || form == "lf" || form == "crlf") {
        text_crlf = form == "crlf";
        return true;
    }
    error = "TALLIVER_TEXT: unknown line end '" + std::string(v) + "' (use lf or crlf)";
    return false;
}

void set_text_crlf(bool crlf) {
    text_crlf = crlf;
}

} // namespace dosimpl

using namespace dosimpl;

FILE *dos_fopen(const char *path, const char *mode) {
    bool writing, text;
    if (!path || !parse_mode(mode, writing, text)) {
        errno = EINVAL;
        return nullptr;
    }
    int drive = path_drive(path);
    std::string host;
    bool created = false;         // a new name in its directory
    if (!held_temp(path, host)) { // a temporary file of ours is found without a search
        Resolved r;
        if (int err = resolve(path, writing ? RESOLVE_CREATE : RESOLVE_EXISTING, r)) {
            fail(err, drive, writing);
            return nullptr;
        }
        host = host_path(r.loc);
        created = writing && !r.exists;
    }
    std::string dir, name;
    split_host_path(host, dir, name);
    std::optional<OwnChange> change;
    if (created) change.emplace(dir);
    int fd = open_host(host, writing, writing ? O_CREAT | O_TRUNC : 0);
    if (fd < 0) {
        fail(errno, drive, writing);
        return nullptr;
    }
    if (change) change->done("", name);
    FILE *f = stream_on_fd(fd, drive, mode);
    if (!f) {
        int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

int16_t dos_get_file_time(FILE *f, uint16_t *date, uint16_t *time) {
    Stream *s = stream_of(f);
    struct stat st;
    if (!s || !date || !time) {
        errno = EBADF;
        return -1;
    }
    if (fstat(s->fd, &st) != 0) return static_cast<int16_t>(fail(errno, s->drive, false));
    pack_time(st.st_mtime, date, time);
    return 0;
}

int16_t dos_set_file_time(FILE *f, uint16_t date, uint16_t time) {
    Stream *s = stream_of(f);
    if (!s) {
        errno = EBADF;
        return -1;
    }
    time_t t = unpack_time(date, time);
    if (t == static_cast<time_t>(-1)) {
        errno = EINVAL;
        return -1;
    }
    if (s->writing && fflush(f) != 0) return -1; // buffered bytes must not land after the stamp
    struct timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
    if (futimens(s->fd, times) != 0) return static_cast<int16_t>(fail(errno, s->drive, true));
    if (s->writing) {
        s->stamp_pending = true;
        s->stamp = times[1];
    }
    return 0;
}

int16_t dos_commit_file(FILE *f) {
    Stream *s = stream_of(f);
    if (!s) {
        errno = EBADF;
        return -1;
    }
    if (fflush(f) != 0) return -1;
    if (s->write_errno) return static_cast<int16_t>(fail(s->write_errno, s->drive, true));
    // A device that cannot be synchronised has nothing to commit.
    if (fsync(s->fd) != 0 && errno != EINVAL && errno != EROFS)
        return static_cast<int16_t>(fail(errno, s->drive, true));
    return 0;
}
