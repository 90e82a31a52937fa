// The COM ports of an emulated machine wired to host lines: TALLIVER_COM1 .. TALLIVER_COMn name
// the line behind each port.
#pragma once

#include "platform/host/serial_line.h"

#include <memory>
#include <string>

namespace host {

// Opens the line of each of `count` ports. Unset (or empty), TALLIVER_COM1 is the default
// cable and the others are absent; `none` is absent too. An absent port's line is null. On a
// malformed value or a device that refuses to open: false, with one line in error, and the
// lines opened so far closed again.
bool open_com_lines(int count, std::unique_ptr<SerialLine> lines[], std::string &error);

} // namespace host
