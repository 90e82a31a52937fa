// The terminal machine's host side: its screen on the user's terminal, its keyboard from the
// user's keys, its serial chips on host lines, its idle time paid back by sleeping.
#pragma once

#include <string>

namespace term {

// Powers the machine up, wires the chips from TALLIVER_COM1 (unset: cable:default) and
// TALLIVER_COM2 (unset: nothing plugged in) and starts the display when standard input and
// output are a terminal. On a bad wiring value: false, one line in error, display untouched.
bool start(std::string &error);

} // namespace term
