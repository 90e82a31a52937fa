// Wiring of the PC's COM ports from TALLIVER_COM1 .. TALLIVER_COM4: a chip on the I/O bus for
// each wired port and the BIOS data area's COM table to match.
#pragma once

#include <string>

namespace pc {

// Reads the wiring variables, opens the lines, maps the chips and fills the COM table.
// On a malformed value or a device that refuses to open: false, with one line in error.
bool wire_serial_ports(std::string &error);

} // namespace pc
