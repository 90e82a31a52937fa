// `fd:N`: a descriptor the program inherited, a socket or a terminal, for test harnesses.
// A socket whose peer closed stays silent; a terminal is watched for its other side opening
// again. The descriptor stays the harness's: it is switched to non-blocking but not closed.
#include "platform/host/serial_tty.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host::serial {
namespace {

class SocketFdLine : public SerialLine {
  public:
    SocketFdLine(const std::string &variable, const std::string &label, int fd)
        : variable_(variable), label_(label) {
        stream_.reset(fd, true);
    }

    bool read_byte(uint8_t *byte, uint8_t *errors) override {
        if (!stream_.read_byte(byte)) {
            check_gone();
            return false;
        }
        *errors = 0;
        return true;
    }

    bool drained() const override { return stream_.drained(); }

    size_t write(const uint8_t *data, size_t n) override {
        size_t taken = stream_.write(data, n);
        check_gone();
        return taken;
    }

    bool can_write() override { return stream_.can_write(); }

    int wait_fd(short &events) override {
        if (stream_.gone()) return -1; // a closed socket would wake every sleep
        events = stream_.events();
        return stream_.fd();
    }

  private:
    void check_gone() {
        if (stream_.gone() && !reported_) report(variable_, label_ + " closed by its peer");
        reported_ = reported_ || stream_.gone();
    }

    std::string variable_, label_;
    FdStream stream_;
    bool reported_ = false;
};

} // namespace

std::unique_ptr<SerialLine> open_fd(const std::string &variable, const std::string &rest,
                                    std::string &error) {
    int fd = 0;
    bool digits = !rest.empty() && rest.size() <= 9;
    for (char c : rest) {
        digits = digits && c >= '0' && c <= '9';
        if (digits) fd = fd * 10 + (c - '0');
    }
    if (!digits) {
        error = "expected fd:N with a descriptor number N";
        return nullptr;
    }
    if (fd <= STDERR_FILENO) {
        error = "descriptors 0 to 2 are the program's terminal";
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        error = "descriptor " + rest + " is not open";
        return nullptr;
    }
    if (!S_ISSOCK(st.st_mode) && !isatty(fd)) {
        error = "descriptor " + rest + " is neither a socket nor a terminal";
        return nullptr;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    set_nonblocking(fd);
    if (S_ISSOCK(st.st_mode)) return std::make_unique<SocketFdLine>(variable, "fd:" + rest, fd);
    auto line = std::make_unique<TtyLine>(variable, "fd:" + rest, fd);
    if (!line->make_raw()) {
        error = std::string("cannot set up the terminal: ") + strerror(errno);
        return nullptr;
    }
    return line;
}

} // namespace host::serial
