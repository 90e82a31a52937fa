// `tcp:HOST:PORT`: a TCP peer such as an emulator's null-modem port. Connects without waiting,
// and while the peer does not answer, or after it dropped, tries again every second.
#include "platform/host/serial_backend.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace host::serial {
namespace {

constexpr int64_t RETRY_US = 1000000;
constexpr int64_t CONNECT_US = 3000000; // an attempt that takes longer is given up

class TcpLine : public SocketLine {
  public:
    TcpLine(const std::string &variable, const std::string &label, addrinfo *list)
        : SocketLine(variable, label) {
        for (addrinfo *a = list; a; a = a->ai_next) {
            sockaddr_storage ss{};
            memcpy(&ss, a->ai_addr, a->ai_addrlen);
            addrs_.push_back({ss, a->ai_addrlen, a->ai_family});
        }
        start_connect();
    }

    ~TcpLine() override {
        close_conn();
        if (pending_ >= 0) close(pending_);
    }

    void service() override {
        if (pending_ >= 0) {
            finish_connect();
        } else if (!connected() && mono_us() >= retry_at_) {
            start_connect();
        } else {
            look_at_peer(); // reconnect even while the port is not used
        }
    }

  private:
    struct Addr {
        sockaddr_storage ss;
        socklen_t len;
        int family;
    };

    void lost_peer() override {
        state("dropped; reconnecting");
        retry_at_ = 0; // the peer may be back already
    }

    int idle_fd(short &events) override {
        events = POLLOUT; // a connect in progress completes as writable
        return pending_;
    }

    void start_connect() {
        retry_at_ = mono_us() + RETRY_US;
        const Addr &a = addrs_[next_++ % addrs_.size()];
        int fd = socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (connect(fd, reinterpret_cast<const sockaddr *>(&a.ss), a.len) == 0) {
            take(fd);
            state("connected");
        } else if (errno == EINPROGRESS) {
            pending_ = fd;
            give_up_at_ = mono_us() + CONNECT_US;
        } else {
            close(fd);
            state("not answering; retrying");
        }
    }

    void finish_connect() {
        pollfd p{pending_, POLLOUT, 0};
        if (poll(&p, 1, 0) != 1) {
            if (mono_us() < give_up_at_) return;
            close(pending_); // a peer that drops the attempt silently: try afresh
            pending_ = -1;
            state("not answering; retrying");
            return;
        }
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(pending_, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) {
            take(pending_);
            state("connected");
        } else {
            close(pending_);
            state("not answering; retrying");
        }
        pending_ = -1;
    }

    std::vector<Addr> addrs_;
    size_t next_ = 0;
    int pending_ = -1; // socket whose connect is under way
    int64_t retry_at_ = 0, give_up_at_ = 0;
};

} // namespace

std::unique_ptr<SocketLine> tcp_socket_line(const std::string &variable, const std::string &kind,
                                            const std::string &rest, std::string &error) {
    std::string hostname;
    uint16_t port;
    if (!split_host_port(rest, false, hostname, port)) {
        error = "expected " + kind + ":HOST:PORT with a port from 1 to 65535";
        return nullptr;
    }
    addrinfo hints{}, *list = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    int rc = getaddrinfo(hostname.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc != 0 || !list) {
        error = "cannot find host " + hostname + ": " + gai_strerror(rc);
        return nullptr;
    }
    auto line = std::make_unique<TcpLine>(variable, kind + ":" + rest, list);
    freeaddrinfo(list);
    return line;
}

std::unique_ptr<SerialLine> open_tcp(const std::string &variable, const std::string &rest,
                                     std::string &error) {
    auto line = tcp_socket_line(variable, "tcp", rest, error);
    if (line) line->watch_for_dosbox("DOSBox without transparent:1; use dosbox:" + rest);
    return line;
}

} // namespace host::serial
