// What the end-to-end tests of the "C", "T", "D" and "G" commands share: host directories in
// their DOS form, a second serial port, host files read back, and the screen of a command that
// starts from the main screen.
#pragma once

#include "tests/e2e/pc_common.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace e2e::cmds {

// The DOS form of a host directory whose every component is a plain 8.3 name: drive C: is the
// host root and the names appear in upper case. Empty when a component is not such a name.
inline std::string dos_path(const std::string &host_dir) {
    std::string dos = "C:";
    for (const auto &part : std::filesystem::canonical(host_dir)) {
        std::string name = part.string();
        if (name == "/") continue;
        if (name.empty() || name.size() > 8) return "";
        for (char &c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return "";
            c = char(std::toupper(static_cast<unsigned char>(c)));
        }
        dos += "\\" + name;
    }
    return dos == "C:" ? "C:\\" : dos;
}

inline std::optional<std::string> read_host_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_host_file(const std::string &path, std::string_view contents) {
    std::ofstream f(path, std::ios::binary);
    f.write(contents.data(), std::streamsize(contents.size()));
}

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

// The main screen with the menu and statistics boxes blanked, as every command finds it.
inline ScreenModel command_screen(const std::string &dir) {
    ScreenModel m = main_screen(dir);
    m.clear(5, 20, 14, 60);
    m.clear(16, 20, 21, 60);
    return m;
}

inline void put_key_prompt(ScreenModel &m) {
    m.put(23, 0, "Press any key to continue:", true);
}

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

} // namespace e2e::cmds
