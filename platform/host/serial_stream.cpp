// A connected descriptor of a serial line, read and written without ever waiting; the part the
// socket line kinds share; and the decoder of the error marks a device puts in its input.
#include "platform/host/serial_backend.h"

#include "platform/host/dosbox_framing.h"
#include "platform/host/screen.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace host::serial {

void FdStream::reset(int fd, bool socket) {
    fd_ = fd;
    socket_ = socket;
    gone_ = false;
    pos_ = len_ = 0;
    short_read_ = false;
}

void FdStream::close() {
    if (fd_ >= 0) ::close(fd_);
    reset(-1, socket_);
}

bool FdStream::read_byte(uint8_t *byte) {
    if (pos_ == len_) {
        if (fd_ < 0 || gone_) return false;
        ssize_t n;
        do
            n = ::read(fd_, buf_, sizeof buf_);
        while (n < 0 && errno == EINTR);
        // End of file on a socket, EIO on a terminal whose other side closed: the peer left.
        if (n == 0 || (n < 0 && errno != EAGAIN)) gone_ = true;
        short_read_ = n < ssize_t(sizeof buf_);
        if (n <= 0) return false;
        pos_ = 0;
        len_ = size_t(n);
    }
    *byte = buf_[pos_++];
    return true;
}

size_t FdStream::write(const uint8_t *data, size_t n) {
    if (fd_ < 0 || gone_) return n;
    for (;;) {
        ssize_t w =
            socket_ ? ::send(fd_, data, n, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(fd_, data, n);
        if (w >= 0) return size_t(w);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return 0;
        gone_ = true;
        return n;
    }
}

bool FdStream::can_write() const {
    if (fd_ < 0 || gone_) return true;
    pollfd p{fd_, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
}

bool FdStream::peer_left() {
    if (fd_ < 0 || gone_ || !socket_) return gone_;
    uint8_t byte;
    ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) gone_ = true;
    return gone_;
}

size_t FdStream::peek(uint8_t *out, size_t n) {
    size_t k = n < len_ - pos_ ? n : len_ - pos_;
    memcpy(out, buf_ + pos_, k);
    if (k < n && fd_ >= 0 && !gone_ && socket_) {
        ssize_t got = ::recv(fd_, out + k, n - k, MSG_PEEK | MSG_DONTWAIT);
        if (got > 0) k += size_t(got);
    }
    return k;
}

short FdStream::events() const {
    return pos_ == len_ ? POLLIN : 0;
}

constexpr int64_t PEER_CHECK_US = 200000;

SocketLine::SocketLine(const std::string &variable, const std::string &label)
    : variable_(variable), label_(label) {}

SocketLine::~SocketLine() {
    conn_.close();
}

bool SocketLine::read_byte(uint8_t *byte, uint8_t *errors) {
    if (!conn_.read_byte(byte)) {
        if (conn_.gone()) drop();
        return false;
    }
    *errors = 0;
    if (!looked_) {
        first_[first_len_++] = *byte;
        look_for_dosbox();
    }
    return true;
}

// The first two bytes of the connection: those taken already, then those waiting.
void SocketLine::look_for_dosbox() {
    if (looked_) return;
    uint8_t head[2];
    memcpy(head, first_, first_len_);
    size_t have = first_len_ + conn_.peek(head + first_len_, 2 - first_len_);
    if (have == 0 || (have == 1 && head[0] == dosbox::ESCAPE)) return; // not here yet
    looked_ = true;
    bool state = head[0] == dosbox::ESCAPE &&
                 head[1] <= (dosbox::STATE_RTS | dosbox::STATE_DTR | dosbox::STATE_BREAK);
    if (!state || advised_) return;
    advised_ = true;
    show_notice(variable_ + ": " + advice_);
}

size_t SocketLine::write(const uint8_t *data, size_t n) {
    size_t taken = conn_.write(data, n);
    if (conn_.gone()) drop();
    return taken;
}

bool SocketLine::can_write() {
    return conn_.can_write();
}

int SocketLine::wait_fd(short &events) {
    if (!connected()) return idle_fd(events);
    events = conn_.events();
    return conn_.fd();
}

void SocketLine::take(int fd) {
    conn_.reset(fd, true);
    connections_++;
    looked_ = advice_.empty() || advised_;
    first_len_ = 0;
    check_at_ = now_us() + PEER_CHECK_US;
}

bool SocketLine::look_at_peer() {
    int64_t now = now_us();
    if (!connected() || now < check_at_) return false;
    check_at_ = now + PEER_CHECK_US;
    look_for_dosbox();
    if (!conn_.peer_left()) return true;
    drop();
    return false;
}

void SocketLine::state(const char *text) {
    if (text != reported_) report(variable_, label_ + " " + text);
    reported_ = text;
}

void SocketLine::drop() {
    conn_.close();
    lost_peer();
}

void turn_away(int listen_fd) {
    int extra;
    while (listen_fd >= 0 && (extra = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0)
        ::close(extra);
}

bool MarkDecoder::feed(uint8_t raw, uint8_t *byte, bool *marked) {
    switch (state_) {
    case 1: // after 0377: a doubled 0377 is the byte itself, 0377 0 starts a mark
        if (raw == 0) {
            state_ = 2;
            return false;
        }
        state_ = 0;
        *byte = raw;
        *marked = false;
        return true;
    case 2: // 0377 0 x: x arrived with a line error
        state_ = 0;
        *byte = raw;
        *marked = true;
        return true;
    default:
        if (raw == 0377) {
            state_ = 1;
            return false;
        }
        *byte = raw;
        *marked = false;
        return true;
    }
}

} // namespace host::serial
