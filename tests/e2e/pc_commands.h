// What the end-to-end tests of the "C", "T", "D" and "G" commands share: a second serial port,
// the names a host directory holds, the key prompt, and a clean quit.
#pragma once

#include "tests/e2e/pc_common.h"

#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

// The names a host directory holds, sorted.
inline std::vector<std::string> host_names(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// talliver_pc with COM1 on the socket pair of Pc and COM2 on a second one, so that the port
// choice of "C" offers two ports.
class TwoPortPc {
  public:
    TwoPortPc() {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, com2_) != 0) std::abort();
    }
    ~TwoPortPc() {
        for (int fd : com2_)
            if (fd >= 0) close(fd);
    }
    void start(const std::string &cwd, std::vector<std::string> env = {}) {
        env.push_back("TALLIVER_COM2=fd:" + std::to_string(com2_[1]));
        Spawn s = pc.spawn(cwd, env);
        s.keep_fds.push_back(com2_[1]);
        s.err = Stream::Pipe; // a sanitizer report must not hide in the screen
        pc.start(s);
        close(com2_[1]);
        com2_[1] = -1;
    }
    Terminal &term() { return pc.term; }

    Pc pc;

  private:
    int com2_[2] = {-1, -1};
};

// "Q", then the program must end normally with nothing on standard error (a sanitizer report
// would be there).
inline testing::AssertionResult quit_cleanly(Terminal &t) {
    t.send("Q");
    ExitStatus st = t.wait_exit();
    if (!st.ended || !st.exited || st.code != 0)
        return testing::AssertionFailure() << "after Q: " << st.describe() << "\n"
                                           << t.stderr_text();
    if (!t.stderr_text().empty())
        return testing::AssertionFailure() << "standard error: " << t.stderr_text();
    return testing::AssertionSuccess();
}

} // namespace e2e
