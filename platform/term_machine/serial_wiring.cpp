// Wiring of the serial chips: a port of the host behind each, with or without a line.
#include "platform/term_machine/serial_wiring.h"

#include "platform/host/com_lines.h"
#include "platform/term_machine/term_machine.h"

#include <cstdlib>
#include <memory>

namespace term {
namespace {

constexpr int COM_PORTS = 2;
static_assert(COM_PORTS <= host::COM_LINES, "the wiring has a line for every port");
constexpr int64_t IDLE_POLL_US = 50; // one empty status read of a serial chip

std::unique_ptr<host::LinePort> ports[COM_PORTS];

// At exit the ports go before the host's wait state does: gathered bytes reach the line,
// devices get their settings back, cables and pty links are removed.
void close_ports() {
    for (int i = 0; i < COM_PORTS; i++) {
        machine().chips[i].attach(nullptr);
        ports[i].reset();
    }
}

} // namespace

bool wire_serial_ports(const host::Wiring &wiring, host::WiringError &error) {
    std::unique_ptr<host::SerialLine> lines[COM_PORTS];
    if (!host::open_com_lines(wiring, COM_PORTS, lines, error)) return false;
    close_ports();
    for (int i = 0; i < COM_PORTS; i++) {
        // A chip with nothing plugged in still has its port: its empty polls stand for time.
        ports[i] = std::make_unique<host::LinePort>(std::move(lines[i]), IDLE_POLL_US);
        machine().chips[i].attach(ports[i].get());
    }
    static bool at_exit = false;
    if (!at_exit) at_exit = atexit(close_ports) == 0;
    return true;
}

} // namespace term
