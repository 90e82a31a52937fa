// Wiring of the PC's COM ports, COM1 .. COM4: a chip on the I/O bus for each wired port and the
// BIOS data area's COM table to match.
#pragma once

#include "platform/host/com_lines.h"

namespace pc {

// Opens the lines the wiring names, maps the chips and fills the COM table. On a malformed
// value or a device that refuses to open: false, with one line in error.
bool wire_serial_ports(const host::Wiring &wiring, host::WiringError &error);

} // namespace pc
