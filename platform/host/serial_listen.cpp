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

class ListenLine : public SocketLine {
  public:
    ListenLine(const std::string &variable, const std::string &label, int fd)
        : SocketLine(variable, label), listen_fd_(fd) {
        state("waiting for a peer");
    }

    ~ListenLine() override {
        close_conn();
        close(listen_fd_);
    }

    void service() override {
        if (!connected()) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            take(fd);
            state("peer connected");
        } else if (look_at_peer()) {
            turn_away(listen_fd_);
        }
    }

  private:
    // Noticed also while the port is idle, so the next peer is taken at once.
    void lost_peer() override { state("peer left; waiting for a peer"); }

    int idle_fd(short &events) override {
        events = POLLIN;
        return listen_fd_;
    }

    int listen_fd_;
};

} // namespace

std::unique_ptr<SocketLine> listen_socket_line(const std::string &variable, const std::string &kind,
                                               const std::string &rest, std::string &error) {
    std::string hostname;
    uint16_t port;
    if (!split_host_port(rest, true, hostname, port)) {
        error = "expected " + kind + ":[HOST:]PORT with a port from 1 to 65535";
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
    return std::make_unique<ListenLine>(variable, kind + ":" + rest, fd);
}

std::unique_ptr<SerialLine> open_listen(const std::string &variable, const std::string &rest,
                                        std::string &error) {
    auto line = listen_socket_line(variable, "listen", rest, error);
    if (line) line->watch_for_dosbox("DOSBox without transparent:1; use dosbox-listen:" + rest);
    return line;
}

} // namespace host::serial
