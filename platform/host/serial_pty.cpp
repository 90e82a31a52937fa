// `pty:PATH`: a new pseudo-terminal for programs that expect a serial device. Its device name
// (/dev/pts/N) is linked at PATH; the link is removed again when the line closes.
#include "platform/host/serial_tty.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host::serial {
namespace {

class PtyLine : public TtyLine {
  public:
    PtyLine(const std::string &variable, const std::string &path, int master,
            const std::string &slave)
        : TtyLine(variable, "pty:" + path + " (" + slave + ")", master), path_(path),
          slave_(slave) {}

    ~PtyLine() override {
        if (!linked_) return;
        // Only our own link goes: another copy may have taken the name over since.
        char target[PATH_MAX];
        ssize_t n = readlink(path_.c_str(), target, sizeof target - 1);
        if (n >= 0 && std::string(target, size_t(n)) == slave_) unlink(path_.c_str());
    }

    bool link(std::string &error) {
        std::string tmp = path_ + ".tmp" + std::to_string(getpid());
        unlink(tmp.c_str());
        if (symlink(slave_.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), path_.c_str()) != 0) {
            error = "cannot link " + path_ + " to " + slave_ + ": " + strerror(errno);
            unlink(tmp.c_str());
            return false;
        }
        linked_ = true;
        return true;
    }

  private:
    std::string path_, slave_;
    bool linked_ = false;
};

} // namespace

std::unique_ptr<SerialLine> open_pty(const std::string &variable, const std::string &path,
                                     std::string &error) {
    if (path.empty()) {
        error = "expected pty:PATH";
        return nullptr;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error = path + " exists and is not a symbolic link; it is not replaced";
        return nullptr;
    }
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char slave[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, slave, sizeof slave) != 0) {
        error = std::string("cannot make a pseudo-terminal: ") + strerror(errno);
        if (master >= 0) close(master);
        return nullptr;
    }
    auto line = std::make_unique<PtyLine>(variable, path, master, slave);
    line->own_fd();
    // Settings made through the master are the slave's; they stay while the master is open.
    if (!line->make_raw()) {
        error = std::string("cannot set up the pseudo-terminal: ") + strerror(errno);
        return nullptr;
    }
    // Open and close the slave once: from then on the master shows a hang-up whenever no
    // program has the slave open, and nothing is written into a terminal nobody reads.
    int s = open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (s >= 0) close(s);
    line->set_hung_up();
    if (!line->link(error)) return nullptr;
    return line;
}

} // namespace host::serial
