// What the talliver_term end-to-end tests share besides the talliver_pc screens: the terminal
// edition's main screen and the parts of its transfer screens.
#pragma once

#include "tests/e2e/pc_common.h"

#include <string>

namespace e2e {

// The terminal's graphics set has one kind of line: frames of both styles are single lines.
inline ScreenModel term_main_screen(const std::string &dir, const std::string &speed = "  9600",
                                    int com = 1) {
    ScreenModel m = main_screen(dir, speed, com);
    m.frame(5, 20, 14, 60, 1);
    return m;
}

// The transfer status table with no file in it: its frame and the highlighted heading.
inline void put_status_table(ScreenModel &m) {
    m.frame(4, 4, 20, 76, 1);
    m.put(19, 5, std::string(71, ' '), true);
    m.put(19, 5, "Filename           Size Mode   Xfer Retry Wait  Bytes   %  Status", true);
}

// The receiver's box below the table while it waits for a file.
inline void put_waiting_box(ScreenModel &m) {
    m.frame(21, 20, 24, 60, 1);
    m.put(22, 31, "Waiting for File...");
    m.put(23, 28, "(Press any key to abort)");
}

} // namespace e2e
