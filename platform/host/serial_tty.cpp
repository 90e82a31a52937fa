// A terminal descriptor whose other side comes and goes: the master of our own pseudo-terminal
// (`pty:`) or an inherited terminal (`fd:`). While the other side is closed the descriptor
// reports a hang-up and would wake every sleep at once, so it leaves the wait set, output is
// dropped, and every so often a quick look tells whether somebody opened it again.
#include "platform/host/serial_tty.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace host::serial {

constexpr int64_t HANGUP_CHECK_US = 100000;

TtyLine::TtyLine(const std::string &variable, const std::string &label, int fd)
    : variable_(variable), label_(label) {
    stream_.reset(fd, false);
}

TtyLine::~TtyLine() {
    if (saved_valid_) tcsetattr(stream_.fd(), TCSANOW, &saved_); // never waits for output
    if (owns_fd_) stream_.close();
}

bool TtyLine::make_raw() {
    termios t;
    if (tcgetattr(stream_.fd(), &t) != 0) return false;
    saved_ = t;
    saved_valid_ = true;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~tcflag_t(CRTSCTS);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return tcsetattr(stream_.fd(), TCSANOW, &t) == 0;
}

bool TtyLine::read_byte(uint8_t *byte, uint8_t *errors) {
    if (hung_up_) return false;
    if (!stream_.read_byte(byte)) {
        if (stream_.gone()) hang_up("closed by its program");
        return false;
    }
    *errors = 0;
    return true;
}

size_t TtyLine::write(const uint8_t *data, size_t n) {
    if (hung_up_) return n;
    size_t taken = stream_.write(data, n);
    if (stream_.gone()) hang_up("closed by its program");
    return taken;
}

bool TtyLine::can_write() {
    return hung_up_ || stream_.can_write();
}

int TtyLine::wait_fd(short &events) {
    if (hung_up_) return -1;
    events = stream_.events();
    return stream_.fd();
}

void TtyLine::service() {
    if (!hung_up_ || now_us() < check_at_) return;
    check_at_ = now_us() + HANGUP_CHECK_US;
    pollfd p{stream_.fd(), POLLIN, 0};
    if (poll(&p, 1, 0) >= 0 && !(p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        hung_up_ = false;
        stream_.reset(stream_.fd(), false);
        report(variable_, label_ + " opened by a program");
    }
}

void TtyLine::hang_up(const char *text) {
    if (!hung_up_) report(variable_, label_ + " " + text);
    hung_up_ = true;
    check_at_ = now_us() + HANGUP_CHECK_US;
}

} // namespace host::serial
