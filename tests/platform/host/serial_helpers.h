// Bounded waits over real host objects for the serial tests: nothing here can hang a test.
#pragma once

#include "platform/host/serial_line.h"

#include <cstdint>
#include <string>

namespace serial_test {

constexpr int WAIT_MS = 5000; // upper bound of every wait; reached only when a test fails

// A fresh directory under $TMPDIR, removed with its contents at the end.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
};

// Reads from the line until `want` bytes came or the bound passed; services the line meanwhile.
std::string receive(host::SerialLine &line, size_t want);
// Writes all of text to the line, servicing it while it is full.
void send(host::SerialLine &line, const std::string &text);
// Services the line until `done` holds or the bound passed.
bool wait_for(host::SerialLine &line, bool (*done)(host::SerialLine &));

std::string read_fd(int fd, size_t want); // from a raw descriptor, bounded
void write_fd(int fd, const std::string &text);

uint16_t free_tcp_port(); // a port on 127.0.0.1 that was free a moment ago
std::string unique_name(const char *prefix);

} // namespace serial_test
