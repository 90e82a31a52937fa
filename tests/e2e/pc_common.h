// What the talliver_pc end-to-end tests share: starting the program with its own serial line,
// and the main screen as the program must draw it.
#pragma once

#include "tests/e2e/harness.h"

#include <sys/socket.h>

#include <string>
#include <vector>

namespace e2e {

// talliver_pc on an 80x25 terminal, COM1 wired to a socket pair whose other end the test holds.
class Pc {
  public:
    explicit Pc(int rows = 25, int cols = 80) : term(rows, cols) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line_) != 0) std::abort();
    }
    ~Pc() {
        for (int fd : line_)
            if (fd >= 0) close(fd);
    }
    Spawn spawn(const std::string &cwd = "", std::vector<std::string> env = {}) const {
        Spawn s{TALLIVER_PC};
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
    int line_[2] = {-1, -1};
};

// The main screen right after the start (all statistics zero), with the settings line given.
inline ScreenModel main_screen(const std::string &dir, const std::string &speed = "  9600",
                               int com = 1) {
    ScreenModel m;
    m.frame(0, 0, 3, 79, 1);
    m.put(0, 29, "TALLIVER Version 2.01", true);
    m.put(1, 1,
          "Port: COM" + std::to_string(com) + "; Speed:" + speed + "; Directory [" + dir + "]");
    m.frame(5, 20, 14, 60, 2);
    m.put(6, 22, "Press:");
    const char *menu[] = {
        "S -- Send File(s)", "R -- Receive File(s)", "D -- Directory", "G -- Go To Subdirectory",
        "C -- Configure",    "T -- Test Connection", "Q -- Quit"};
    for (int i = 0; i < 7; i++)
        m.put(7 + i, 25, menu[i]);
    m.frame(16, 20, 21, 60, 1);
    m.put(17, 41, "  Sent  ", true);
    m.put(17, 50, "Received", true);
    m.put(18, 22, "Bytes Transferred");
    m.put(18, 41, "       0        0");
    m.put(19, 22, "Retransmissions");
    m.put(20, 22, "Average Bytes/Sec");
    return m;
}

// The menu is waiting: the screen matches and the cursor stands at row 6, column 29.
inline testing::AssertionResult wait_menu(Terminal &t, const ScreenModel &m,
                                          Millis timeout = kWait) {
    testing::AssertionResult r = t.wait_until(
        [&](const Snapshot &s) {
            return s.cursor_row == 6 && s.cursor_col == 29 && s.cursor_visible &&
                   screen_matches(s, m);
        },
        "the main screen, cursor visible at row 6, column 29", timeout);
    if (!r)
        return testing::AssertionFailure()
               << r.message() << screen_matches(t.snapshot(), m).message();
    return r;
}

// The settings line alone (for tests that change settings), with the menu waiting.
inline testing::AssertionResult wait_settings_line(Terminal &t, const std::string &line) {
    return t.wait_until(
        [&](const Snapshot &s) {
            return s.has_text_at(line, 1, 1) && s.has_text_at("Press:", 6, 22) &&
                   s.cursor_row == 6 && s.cursor_col == 29;
        },
        "settings line \"" + line + "\" and the menu");
}

// After the send-mode key of "C": the save question, when the program asks it, is answered No.
inline testing::AssertionResult finish_configure(Terminal &t) {
    testing::AssertionResult r = t.wait_until(
        [](const Snapshot &s) {
            return s.contains("Save configuration") ||
                   (s.has_text_at("Press:", 6, 22) && s.cursor_row == 6 && s.cursor_col == 29);
        },
        "the save question or the main menu after the settings");
    if (!r) return r;
    if (t.snapshot().contains("Save configuration")) {
        t.send("N");
        return t.wait_until(
            [](const Snapshot &s) {
                return s.has_text_at("Press:", 6, 22) && s.cursor_row == 6 && s.cursor_col == 29;
            },
            "the main menu after answering No");
    }
    return r;
}

} // namespace e2e
