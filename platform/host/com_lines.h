// The COM ports of an emulated machine wired to host lines: the line behind each port, as the
// environment (TALLIVER_COM1 .. TALLIVER_COMn) and the command line give it, handed to the
// machine as a value.
#pragma once

#include "platform/host/serial_line.h"

#include <memory>
#include <string>

namespace host {

constexpr int COM_LINES = 4; // the most COM ports a machine has

// One port's line as the user gave it.
struct ComLine {
    std::string value;   // cable:NAME, /dev/ttyUSB0, tcp:HOST:PORT, ... or none
    std::string source;  // what gave it, as an error names it: TALLIVER_COM1, --com1, --line
    bool option = false; // the command line gave it: an error in it is a usage error
};

// The line behind each COM port.
struct Wiring {
    ComLine com[COM_LINES];
};

// A wiring that cannot work.
struct WiringError {
    std::string text;    // one line: "SOURCE=VALUE: why"
    bool option = false; // the value came from the command line
};

// The wiring the environment gives. Unset (or empty), TALLIVER_COM1 is the default cable and
// the others are `none`.
Wiring wiring_from_env();

// Opens the line of each of the first `count` ports; an absent (`none`) port's line is null.
// Each line is named by its port's variable (TALLIVER_COM1), whatever gave its value. On a
// malformed value or a device that refuses to open: false, with the error naming the value's
// source, and the lines opened so far closed again.
bool open_com_lines(const Wiring &wiring, int count, std::unique_ptr<SerialLine> lines[],
                    WiringError &error);

} // namespace host
