// What the talliver_term end-to-end tests share: either edition started with its own serial
// line, the terminal edition's main screen, host directories in DOS form, and the check that
// the user's terminal was given back.
#pragma once

#include "tests/e2e/pc_common.h"

#include <sys/socket.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

// One edition on an 80x25 terminal, COM1 wired to a socket pair whose other end the test holds.
class Station {
  public:
    explicit Station(const char *program) : program_(program) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line_) != 0) std::abort();
    }
    ~Station() {
        for (int fd : line_)
            if (fd >= 0) close(fd);
    }
    Spawn spawn(const std::string &cwd = "", std::vector<std::string> env = {}) const {
        Spawn s{program_};
        s.cwd = cwd;
        s.env = {"TALLIVER_COM1=fd:" + std::to_string(line_[1])};
        s.env.insert(s.env.end(), env.begin(), env.end());
        s.keep_fds = {line_[1]};
        return s;
    }
    void start(const Spawn &s) {
        term.start(s);
        close(line_[1]);
        line_[1] = -1;
    }
    void start(const std::string &cwd = "", std::vector<std::string> env = {}) {
        start(spawn(cwd, std::move(env)));
    }
    int line() const { return line_[0]; } // the far end of COM1

    Terminal term;

  private:
    std::string program_;
    int line_[2] = {-1, -1};
};

inline Spawn spawn_in(const char *program, const std::string &cwd) {
    Spawn s{program};
    s.cwd = cwd;
    return s;
}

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

// The terminal's graphics set has one kind of line: frames of both styles are single lines.
inline ScreenModel term_main_screen(const std::string &dir, const std::string &speed = "  9600",
                                    int com = 1) {
    ScreenModel m = main_screen(dir, speed, com);
    m.frame(5, 20, 14, 60, 1);
    return m;
}

// The header alone, as every command leaves it above its own screen.
inline ScreenModel header_only(const std::string &dir) {
    ScreenModel m;
    m.frame(0, 0, 3, 79, 1);
    m.put(0, 29, "TALLIVER Version 2.01", true);
    m.put(1, 1, "Port: COM1; Speed:  9600; Directory [" + dir + "]");
    return m;
}

// What the user's shell had on the screen when the program was started.
inline constexpr const char *kShellScreen = "user$ ls\r\nREADME  notes.txt\r\nuser$ talliver\r\n";

inline Snapshot shell_screen() {
    Terminal shell;
    shell.feed(kShellScreen);
    return shell.snapshot();
}

// The primary screen is back as the shell left it, cursor where it was and visible, and the
// terminal in the mode it was in.
inline testing::AssertionResult terminal_given_back(Terminal &t, const Snapshot &before) {
    Snapshot s = t.snapshot();
    std::ostringstream o;
    if (s.altscreen) o << "  still on the alternate screen\n";
    if (!s.cursor_visible) o << "  cursor hidden\n";
    if (s.cursor_shape != before.cursor_shape) o << "  cursor shape changed\n";
    if (s.pen_plain != before.pen_plain) o << "  colours or attributes of new text changed\n";
    if (s.key_modes != before.key_modes) o << "  keyboard or mouse modes changed\n";
    if (s.cursor_row != before.cursor_row || s.cursor_col != before.cursor_col)
        o << "  cursor at (" << s.cursor_row << "," << s.cursor_col << "), was ("
          << before.cursor_row << "," << before.cursor_col << ")\n";
    for (int r = 0; r < s.rows; r++)
        if (s.row_text(r) != before.row_text(r))
            o << "  row " << r << " was |" << before.row_text(r) << "|\n";
    testing::AssertionResult mode = same_termios(t.termios_before(), t.slave_termios());
    if (!mode) o << "  " << mode.message();
    if (o.str().empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the terminal is not as it was:\n" << o.str() << s.dump();
}

} // namespace e2e
