// `listen:[HOST:]PORT`: waits for one TCP peer at a time (HOST 127.0.0.1 unless given) and takes
// the next one after a drop. A peer that knocks while another is connected is turned away.
#include "platform/host/serial_backend.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace host::serial {
namespace {

constexpr int64_t CHECK_US = 200000;

class ListenLine : public SerialLine {
  public:
    ListenLine(const std::string &variable, const std::string &label, int fd)
        : variable_(variable), label_(label), listen_fd_(fd) {
        report(variable_, label_ + " waiting for a peer");
    }

    ~ListenLine() override {
        conn_.close();
        close(listen_fd_);
    }

    bool read_byte(uint8_t *byte, uint8_t *errors) override {
        if (!conn_.read_byte(byte)) {
            if (conn_.gone()) dropped();
            return false;
        }
        *errors = 0;
        return true;
    }

    size_t write(const uint8_t *data, size_t n) override {
        size_t taken = conn_.write(data, n);
        if (conn_.gone()) dropped();
        return taken;
    }

    bool can_write() override { return conn_.can_write(); }

    int wait_fd(short &events) override {
        if (conn_.fd() >= 0) {
            events = conn_.events();
            return conn_.fd();
        }
        events = POLLIN;
        return listen_fd_;
    }

    void service() override {
        if (conn_.fd() < 0) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            conn_.reset(fd, true);
            check_at_ = mono_us() + CHECK_US;
            report(variable_, label_ + " peer connected");
        } else if (mono_us() >= check_at_) {
            check_at_ = mono_us() + CHECK_US;
            if (conn_.peer_left()) return dropped(); // ready for the next peer at once
            int extra;
            while ((extra = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0)
                close(extra);
        }
    }

  private:
    void dropped() {
        conn_.close();
        report(variable_, label_ + " peer left; waiting for a peer");
    }

    std::string variable_, label_;
    int listen_fd_;
    FdStream conn_;
    int64_t check_at_ = 0;
};

} // namespace

std::unique_ptr<SerialLine> open_listen(const std::string &variable, const std::string &rest,
                                        std::string &error) {
    std::string hostname;
    uint16_t port;
    if (!split_host_port(rest, true, hostname, port)) {
        error = "expected listen:[HOST:]PORT with a port from 1 to 65535";
        return nullptr;
    }
    if (hostname.empty()) hostname = "127.0.0.1";
    addrinfo hints{}, *list = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    int rc = getaddrinfo(hostname.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc != 0 || !list) {
        error = "cannot find host " + hostname + ": " + gai_strerror(rc);
        return nullptr;
    }
    int fd = socket(list->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || bind(fd, list->ai_addr, list->ai_addrlen) != 0 || listen(fd, 4) != 0) {
        error = "cannot listen on " + hostname + " port " + std::to_string(port) + ": " +
                strerror(errno);
        if (fd >= 0) close(fd);
        freeaddrinfo(list);
        return nullptr;
    }
    freeaddrinfo(list);
    return std::make_unique<ListenLine>(variable, "listen:" + rest, fd);
}

} // namespace host::serial
