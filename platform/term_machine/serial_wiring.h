// Wiring of the terminal machine's two serial chips from TALLIVER_COM1 and TALLIVER_COM2.
#pragma once

#include <string>

namespace term {

// Reads the wiring variables, opens the lines and puts a port of the host behind each chip;
// after power_up. Both chips are always there: an absent port has nothing plugged in. On a
// malformed value or a device that refuses to open: false, with one line in error.
bool wire_serial_ports(std::string &error);

} // namespace term
