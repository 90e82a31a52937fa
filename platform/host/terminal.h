// The user's terminal: raw mode and the alternate screen while the program runs, put back on
// every way out (normal exit, exit 9, SIGTERM, SIGHUP, crash signals).
#pragma once

#include <cstddef>

namespace host {

bool terminal_usable();  // standard input and output are both terminals
bool terminal_start();   // raw mode + alternate screen where the terminal has one (term_caps.h);
                         // installs the restore hooks; idempotent
void terminal_restore(); // give the terminal back exactly as it was; idempotent, signal-safe
bool terminal_started();
void terminal_write(const char *data, size_t n); // to the user's terminal, all of it
bool terminal_resized();                         // true once after each SIGWINCH

} // namespace host
