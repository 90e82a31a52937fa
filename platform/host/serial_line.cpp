// The wiring value of a serial line: which kind it names, and the helpers the kinds share.
#include "platform/host/serial_backend.h"

#include <cstdio>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace host {

namespace serial {

// Nothing is printed: standard error carries only a wiring error that stops the program, and
// while the program runs the screen is its own. The state is kept for whoever asks.
static std::map<std::string, std::string> &line_states() {
    static std::map<std::string, std::string> states;
    return states;
}

void report(const std::string &variable, const std::string &text) {
    line_states()[variable] = text;
}

std::string last_state(const std::string &variable) {
    auto it = line_states().find(variable);
    return it == line_states().end() ? std::string() : it->second;
}

bool set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool parse_port(const std::string &text, uint16_t &port) {
    if (text.empty() || text.size() > 5) return false;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint32_t(c - '0');
    }
    if (v == 0 || v > 65535) return false;
    port = uint16_t(v);
    return true;
}

bool split_host_port(const std::string &rest, bool allow_bare, std::string &host, uint16_t &port) {
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos) {
        host.clear();
        return allow_bare && parse_port(rest, port);
    }
    host = rest.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string::npos)
        return false; // a bare IPv6 address needs brackets
    return !host.empty() && parse_port(rest.substr(colon + 1), port);
}

} // namespace serial

static bool starts_with(const std::string &s, const char *prefix, std::string &rest) {
    size_t n = std::char_traits<char>::length(prefix);
    if (s.compare(0, n, prefix) != 0) return false;
    rest = s.substr(n);
    return true;
}

std::unique_ptr<SerialLine> open_serial_line(const std::string &variable, const std::string &value,
                                             std::string &error, bool &absent) {
    return open_serial_line(variable, variable, value, error, absent);
}

std::unique_ptr<SerialLine> open_serial_line(const std::string &variable, const std::string &source,
                                             const std::string &value, std::string &error,
                                             bool &absent) {
    absent = false;
    error.clear();
    std::string rest, why;
    std::unique_ptr<SerialLine> line;
    if (value == "none") {
        absent = true;
        return nullptr;
    } else if (starts_with(value, "cable:", rest)) {
        line = serial::open_cable(variable, rest, why);
    } else if (starts_with(value, "tcp:", rest)) {
        line = serial::open_tcp(variable, rest, why);
    } else if (starts_with(value, "listen:", rest)) {
        line = serial::open_listen(variable, rest, why);
    } else if (starts_with(value, "dosbox:", rest)) {
        line = serial::open_dosbox(variable, rest, why);
    } else if (starts_with(value, "dosbox-listen:", rest)) {
        line = serial::open_dosbox_listen(variable, rest, why);
    } else if (starts_with(value, "pty:", rest)) {
        line = serial::open_pty(variable, rest, why);
    } else if (starts_with(value, "fd:", rest)) {
        line = serial::open_fd(variable, rest, why);
    } else if (!value.empty() && value[0] == '/') {
        line = serial::open_device(variable, value, why);
    } else {
        why = "not a serial line; use cable:NAME, a device path, tcp:HOST:PORT, "
              "listen:[HOST:]PORT, dosbox:HOST:PORT, dosbox-listen:[HOST:]PORT, pty:PATH, "
              "fd:N or none";
    }
    if (!line) error = source + "=" + value + ": " + why;
    return line;
}

} // namespace host
