// What the talliver_pc end-to-end tests share: the program started with its own serial line,
// and its screens as the program must draw them.
#pragma once

#include "tests/e2e/common.h"

#include <algorithm>
#include <string>
#include <vector>

namespace e2e {

// talliver_pc on a terminal (80x25 unless told), COM1 wired to a socket pair whose other end the
// test holds.
class Pc : public Station {
  public:
    explicit Pc(int rows = 25, int cols = 80) : Station(TALLIVER_PC, rows, cols) {}
};

// The header alone, with the settings line given, as every command leaves it above its own
// screen: the main screen with the menu and statistics boxes blanked.
inline ScreenModel header_only(const std::string &dir, const std::string &speed = "  9600",
                               int com = 1) {
    ScreenModel m;
    m.frame(0, 0, 3, 79, 1);
    m.put(0, 29, "TALLIVER Version 2.01", true);
    m.put(1, 1,
          "Port: COM" + std::to_string(com) + "; Speed:" + speed + "; Directory [" + dir + "]");
    return m;
}

// The main screen right after the start (all statistics zero), with the settings line given.
inline ScreenModel main_screen(const std::string &dir, const std::string &speed = "  9600",
                               int com = 1) {
    ScreenModel m = header_only(dir, speed, com);
    m.frame(5, 20, 14, 60, 2);
    m.put(6, 22, "Press:");
    const char *menu[] = {
        "S -- Send File(s)", "R -- Receive File(s)", "D -- Directory", "G -- Go To Subdirectory",
        "C -- Configure",    "T -- Test Connection", "Q -- Quit"};
    for (int i = 0; i < 7; i++)
        m.put(7 + i, 25, menu[i]);
    m.put(15, 25, "V -- Serve (remote, mount)");
    m.frame(16, 20, 21, 60, 1);
    m.put(17, 41, "  Sent  ", true);
    m.put(17, 50, "Received", true);
    m.put(18, 22, "Bytes Transferred");
    m.put(18, 41, "       0        0");
    m.put(19, 22, "Retransmissions");
    m.put(20, 22, "Average Bytes/Sec");
    return m;
}

// The screen of "T" once the remote test has begun, marker under "Waiting", no counters.
inline ScreenModel remote_waiting_screen(const std::string &dir) {
    ScreenModel m = header_only(dir);
    m.put(5, 0, "Testing Port:");
    m.put(7, 0, "Local Loopback Test...Passed.");
    m.put(10, 0, "Remote System Connect Test...");
    m.put(12, 34, "---Characters---");
    m.put(13, 11, "Waiting  Connected   Xfer'd Missed Errors");
    m.put(14, 11, "-------  ---------   ------ ------ ------");
    m.put(15, 14, "*");
    m.put(20, 29, "Press ESC key to abort");
    return m;
}

// The listing of names (as shown, lower case, in their order) drawn the way "D" and "G" lay it
// out: up to 15 rows from row 5, column 8, columns as wide as the longest name and two blanks,
// a frame around it (double lines on talliver_pc).
inline void put_listing(ScreenModel &m, const std::vector<std::string> &names, int style = 2) {
    size_t width = 0;
    for (const std::string &n : names)
        width = std::max(width, n.size() + 2);
    int count = int(names.size());
    int rows = std::min(count, 15);
    int columns = (count + rows - 1) / rows;
    m.frame(4, 6, 5 + rows, 8 + int(width) * columns, style);
    for (int i = 0; i < count; i++)
        m.put(5 + i % rows, 8 + int(width) * (i / rows), names[size_t(i)]);
}

inline void put_key_prompt(ScreenModel &m) {
    m.put(23, 0, "Press any key to continue:", true);
}

// The menu waits (whatever the statistics show).
inline bool at_menu(const Snapshot &s) {
    return s.has_text_at("Press:", 6, 22) && s.has_text_at("Q -- Quit", 13, 25) &&
           s.cursor_row == 6 && s.cursor_col == 29;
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
