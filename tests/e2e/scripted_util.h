// What the end-to-end tests of `send` and `receive` share: a scripted command's spawn, on its own
// line or on a station's, a real sender joined to a line the test holds, two commands joined by
// a relay, and the lines of standard error.
#pragma once

#include "tests/e2e/xfer_util.h"

#include <memory>
#include <sstream>
#include <utility>

namespace e2e::xfer {

inline const time_t kStamp = 1500000000; // even seconds, what a DOS stamp keeps

// A scripted command: no terminal on standard input and output, standard error on a pipe (or
// the terminal, to see the progress line).
inline Spawn scripted(const char *program, const std::string &cwd, std::vector<std::string> args,
                      Stream err = Stream::Pipe) {
    Spawn s{program};
    s.cwd = cwd;
    s.args = std::move(args);
    s.in = Stream::DevNull;
    s.out = Stream::Pipe;
    s.err = err;
    return s;
}

// The same on a station's own line.
inline Spawn scripted_on(const Station &station, const std::string &cwd,
                         std::vector<std::string> args, Stream err = Stream::Pipe) {
    Spawn s = scripted(TALLIVER_PC, cwd, std::move(args), err);
    Spawn wired = station.spawn(cwd);
    s.env = wired.env;
    s.keep_fds = wired.keep_fds;
    return s;
}

inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

inline bool has_line_with(const std::string &text, const std::string &a,
                          const std::string &b = "") {
    for (const std::string &l : lines_of(text))
        if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) return true;
    return false;
}

// A scripted command on a line of its own, relayed to `far` (a line end the test holds, such
// as a station's), from the moment it starts.
class Joined {
  public:
    Joined(const Spawn &command, int far) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_) != 0) std::abort();
        Spawn s = command;
        s.env.push_back("TALLIVER_COM1=fd:" + std::to_string(pair_[1]));
        s.keep_fds = {pair_[1]};
        term.start(s);
        close(pair_[1]);
        relay = std::make_unique<Relay>(pair_[0], far, Relay::Options{});
    }
    ~Joined() {
        relay.reset();
        close(pair_[0]);
    }
    Terminal term;
    std::unique_ptr<Relay> relay;

  private:
    int pair_[2] = {-1, -1};
};

// Two scripted commands, each on a station's line, the two line ends joined by a relay.
struct Relayed {
    Relayed(const Spawn &a, const Spawn &b, Relay::Options o) {
        Spawn x = a, y = b;
        x.env.push_back("TALLIVER_COM1=fd:" + std::to_string(one.spawn().keep_fds[0]));
        x.keep_fds = one.spawn().keep_fds;
        y.env.push_back("TALLIVER_COM1=fd:" + std::to_string(two.spawn().keep_fds[0]));
        y.keep_fds = two.spawn().keep_fds;
        one.start(x);
        two.start(y);
        relay = std::make_unique<Relay>(one.line(), two.line(), std::move(o));
    }
    ~Relayed() { relay.reset(); }
    Pc one, two;
    std::unique_ptr<Relay> relay;
};

} // namespace e2e::xfer
