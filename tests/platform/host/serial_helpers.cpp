#include "tests/platform/host/serial_helpers.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace serial_test {
namespace {

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleep_on(host::SerialLine &line) {
    short events = 0;
    int fd = line.wait_fd(events);
    pollfd p{fd, events, 0};
    poll(&p, fd >= 0 ? 1 : 0, 10);
}

} // namespace

TempDir::TempDir() {
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/talliver-test-XXXXXX";
    if (mkdtemp(pattern.data())) path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

std::string receive(host::SerialLine &line, size_t want) {
    std::string got;
    for (int64_t end = now_ms() + WAIT_MS; got.size() < want && now_ms() < end;) {
        line.service();
        uint8_t byte, errors;
        while (got.size() < want && line.read_byte(&byte, &errors))
            got += char(byte);
        if (got.size() < want) sleep_on(line);
    }
    return got;
}

void send(host::SerialLine &line, const std::string &text) {
    size_t done = 0;
    for (int64_t end = now_ms() + WAIT_MS; done < text.size() && now_ms() < end;) {
        done +=
            line.write(reinterpret_cast<const uint8_t *>(text.data()) + done, text.size() - done);
        if (done < text.size()) {
            line.service();
            sleep_on(line);
        }
    }
}

bool wait_for(host::SerialLine &line, bool (*done)(host::SerialLine &)) {
    for (int64_t end = now_ms() + WAIT_MS; now_ms() < end;) {
        line.service();
        if (done(line)) return true;
        sleep_on(line);
    }
    return false;
}

std::string read_fd(int fd, size_t want) {
    std::string got;
    for (int64_t end = now_ms() + WAIT_MS; got.size() < want && now_ms() < end;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) != 1) continue;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf < want - got.size() ? sizeof buf : want - got.size());
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

void write_fd(int fd, const std::string &text) {
    size_t done = 0;
    for (int64_t end = now_ms() + WAIT_MS; done < text.size() && now_ms() < end;) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += size_t(n);
        else {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 10);
        }
    }
}

uint16_t free_tcp_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

std::string unique_name(const char *prefix) {
    static std::atomic<int> counter{0};
    return std::string(prefix) + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

} // namespace serial_test
