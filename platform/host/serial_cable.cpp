// `cable:NAME`: a virtual null-modem cable between two copies of the program on this machine.
// Both ends meet at a Unix socket in a directory only this user can enter. Under a lock, an end
// connects to the socket; when nobody listens there it becomes the listening end. An end whose
// peer leaves joins the cable afresh, so whichever copy opens the cable next finds it.
#include "platform/host/serial_backend.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace host::serial {
namespace {

constexpr int64_t REJOIN_US = 200000; // between attempts to join when a join did not stick

// A lock file of the cable directory taken, and still the file its name leads to (a sweep may
// have removed the one that was opened meanwhile). -1 when it is not, or (nonblocking) busy.
int take_lock(const std::string &path, bool wait) {
    for (int attempt = 0; attempt < 8; attempt++) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return -1;
        if (flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return -1;
        }
        struct stat a, b;
        if (fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino &&
            a.st_dev == b.st_dev)
            return fd;
        close(fd); // removed under us: take the new one
    }
    return -1;
}

// The paths of the Unix sockets that are listening on this machine, from /proc/net/unix; false
// when that cannot be read (then no socket is taken for dead).
bool listening_sockets(std::vector<std::string> &paths) {
    FILE *f = fopen("/proc/net/unix", "r");
    if (!f) return false;
    char line[4096];
    if (!fgets(line, sizeof line, f)) { // the heading
        fclose(f);
        return false;
    }
    while (fgets(line, sizeof line, f)) {
        // Num RefCount Protocol Flags Type St Inode Path; the path is the rest of the line and
        // may hold blanks.
        unsigned long flags = 0;
        int path_at = 0;
        if (sscanf(line, "%*s %*s %*s %lx %*s %*s %*s %n", &flags, &path_at) != 1 || !path_at)
            continue;
        if (!(flags & 0x10000)) continue; // __SO_ACCEPTCON: listening
        std::string path = line + path_at;
        while (!path.empty() && (path.back() == '\n' || path.back() == ' '))
            path.pop_back();
        paths.push_back(path);
    }
    fclose(f);
    return true;
}

// Sockets that nobody listens on any more and lock files that nobody holds, left by copies that
// were killed: removed under each cable's own lock, so a cable in use is never touched.
void sweep_stale(const std::string &dir) {
    std::vector<std::string> live;
    bool sockets_known = listening_sockets(live);
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (struct dirent *de = readdir(d)) {
        std::string n = de->d_name;
        for (const char *ext : {".sock", ".lock"})
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ext) == 0)
                names.push_back(n.substr(0, n.size() - 5));
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string &name : names) {
        std::string sock = dir + "/" + name + ".sock", lock = dir + "/" + name + ".lock";
        struct stat st;
        bool has_sock = lstat(sock.c_str(), &st) == 0;
        if (has_sock && (!sockets_known || !S_ISSOCK(st.st_mode))) continue;
        if (has_sock && std::find(live.begin(), live.end(), sock) != live.end()) continue;
        int fd = take_lock(lock, false); // busy: an end is joining this cable right now
        if (fd < 0) continue;
        if (has_sock) unlink(sock.c_str());
        unlink(lock.c_str());
        close(fd);
    }
}

bool valid_name(const std::string &name) {
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

// The per-user directory of cables: made private, and refused when anyone else could use it.
bool cable_dir(std::string &dir, std::string &error) {
    const char *xdg = getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (xdg && xdg[0] == '/' && stat(xdg, &st) == 0 && S_ISDIR(st.st_mode))
        dir = std::string(xdg) + "/talliver";
    else
        dir = "/tmp/talliver-" + std::to_string(getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + dir + ": " + strerror(errno);
        return false;
    }
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 077) != 0) {
        error = dir + " is not a private directory of this user";
        return false;
    }
    return true;
}

class CableLine : public SocketLine {
  public:
    CableLine(const std::string &variable, const std::string &name, const std::string &dir)
        : SocketLine(variable, "cable:" + name), sock_path_(dir + "/" + name + ".sock"),
          lock_path_(dir + "/" + name + ".lock") {}

    ~CableLine() override {
        close_conn();
        stop_listening();
    }

    bool start(std::string &error) {
        if (sock_path_.size() >= sizeof(sockaddr_un{}.sun_path)) {
            error = "the cable's socket path " + sock_path_ + " is too long";
            return false;
        }
        return join(&error);
    }

    void service() override {
        if (!connected() && listen_fd_ >= 0) {
            accept_peer();
        } else if (!connected() && now_us() >= rejoin_at_) {
            join(nullptr);
        } else if (look_at_peer()) {
            // A third copy on a cable in use is shown the door and keeps trying.
            turn_away(listen_fd_);
        }
    }

  private:
    void lost_peer() override {
        if (listen_fd_ >= 0) {
            state("waiting for the other end");
        } else {
            join(nullptr); // the listening end left: take its place at once
        }
    }

    int idle_fd(short &events) override {
        events = POLLIN;
        return listen_fd_; // -1 while waiting to try joining again
    }

    void accept_peer() {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        take(fd);
        state("connected");
    }

    // Connect to the listening end, or become it. error is null after start: then a failure
    // leaves the line silent and the next attempt comes a little later.
    bool join(std::string *error) {
        rejoin_at_ = now_us() + REJOIN_US;
        int lock = take_lock(lock_path_, true);
        if (lock < 0) return fail(error, "cannot open " + lock_path_ + ": " + strerror(errno));
        bool ok = connect_peer() || listen_here(error);
        close(lock); // releases the lock
        return ok;
    }

    bool connect_peer() {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un addr = address();
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            errno_of_connect_ = errno;
            close(fd);
            return false;
        }
        take(fd);
        state("connected");
        return true;
    }

    bool listen_here(std::string *error) {
        if (listen_fd_ >= 0) return true; // already the listening end
        struct stat st;
        if (lstat(sock_path_.c_str(), &st) == 0) {
            // Only a dead socket is replaced. A full backlog means ends are coming and going
            // right now: stay silent and try again shortly.
            if (!S_ISSOCK(st.st_mode)) return fail(error, sock_path_ + " is not a socket");
            if (errno_of_connect_ == EAGAIN) return true;
            if (errno_of_connect_ != ECONNREFUSED)
                return fail(error,
                            "cannot connect to " + sock_path_ + ": " + strerror(errno_of_connect_));
            unlink(sock_path_.c_str());
        }
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un addr = address();
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(fd, 4) != 0 || lstat(sock_path_.c_str(), &st) != 0) {
            std::string why = "cannot listen at " + sock_path_ + ": " + strerror(errno);
            if (fd >= 0) close(fd);
            return fail(error, why);
        }
        listen_fd_ = fd;
        bound_ino_ = st.st_ino;
        state("waiting for the other end");
        return true;
    }

    void stop_listening() {
        if (listen_fd_ < 0) return;
        // Remove the socket only while it is still ours: a later end may have replaced it.
        struct stat st;
        if (lstat(sock_path_.c_str(), &st) == 0 && st.st_ino == bound_ino_)
            unlink(sock_path_.c_str());
        close(listen_fd_);
        listen_fd_ = -1;
    }

    bool fail(std::string *error, const std::string &why) {
        if (error) *error = why;
        return false;
    }

    sockaddr_un address() {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, sock_path_.c_str(), sock_path_.size() + 1);
        return addr;
    }

    std::string sock_path_, lock_path_;
    int listen_fd_ = -1;
    ino_t bound_ino_ = 0;
    int errno_of_connect_ = 0;
    int64_t rejoin_at_ = 0;
};

} // namespace

std::unique_ptr<SerialLine> open_cable(const std::string &variable, const std::string &name,
                                       std::string &error) {
    if (!valid_name(name)) {
        error = "a cable name is 1 to 64 letters, digits, '.', '_' or '-', not starting with '.'";
        return nullptr;
    }
    std::string dir;
    if (!cable_dir(dir, error)) return nullptr;
    sweep_stale(dir);
    auto line = std::make_unique<CableLine>(variable, name, dir);
    if (!line->start(error)) return nullptr;
    return line;
}

} // namespace host::serial
