// The terminal machine's host side: its screen on the user's terminal, its keyboard from the
// user's keys, its serial chips on host lines, its idle time paid back by sleeping.
#pragma once

#include <string>

namespace term {

// Powers the machine up, wires the chips from TALLIVER_COM1 (unset: cable:default) and
// TALLIVER_COM2 (unset: nothing plugged in) and starts the display when standard input and
// output are a terminal. On a bad wiring value: false, one line in error, display untouched.
// Headless (a run from a script): the display is never started, yet the terminal answers the
// identify request, so the program runs with nothing shown.
bool start(std::string &error, bool headless = false);

} // namespace term
