// Wiring of the terminal machine's two serial chips, COM1 and COM2.
#pragma once

#include "platform/host/com_lines.h"

namespace term {

// Opens the lines the wiring names and puts a port of the host behind each chip; after
// power_up. Both chips are always there: an absent port has nothing plugged in. On a malformed
// value or a device that refuses to open: false, with one line in error.
bool wire_serial_ports(const host::Wiring &wiring, host::WiringError &error);

} // namespace term
