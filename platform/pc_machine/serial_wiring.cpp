// Wiring of the COM ports: a port of the host and an 8250 on the I/O bus for each wired port.
#include "platform/pc_machine/serial_wiring.h"

#include "layer/machine.h"
#include "platform/bus/bus.h"
#include "platform/host/com_lines.h"
#include "platform/pc_machine/pc_machine.h"
#include "platform/pc_machine/uart8250.h"

#include <cstdlib>
#include <memory>

namespace pc {
namespace {

constexpr int COM_PORTS = 4;
static_assert(COM_PORTS <= host::COM_LINES, "the wiring has a line for every port");
constexpr uint16_t COM_BASES[COM_PORTS] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int64_t IDLE_POLL_US = 8; // one empty status read of the PC

std::unique_ptr<host::LinePort> ports[COM_PORTS];
std::unique_ptr<Uart8250> chips[COM_PORTS];

// At exit the ports go before the host's wait state does: gathered bytes reach the line,
// devices get their settings back, cables and pty links are removed.
void close_ports() {
    for (int i = 0; i < COM_PORTS; i++) {
        chips[i].reset();
        ports[i].reset();
    }
}

} // namespace

bool wire_serial_ports(const host::Wiring &wiring, host::WiringError &error) {
    std::unique_ptr<host::SerialLine> lines[COM_PORTS];
    if (!host::open_com_lines(wiring, COM_PORTS, lines, error)) return false;
    close_ports(); // a second wiring (the tests) replaces the first
    for (int i = 0; i < COM_PORTS; i++) {
        if (lines[i]) {
            ports[i] = std::make_unique<host::LinePort>(std::move(lines[i]), IDLE_POLL_US);
            chips[i] = std::make_unique<Uart8250>(*ports[i]);
        }
        bus::map_io(COM_BASES[i], 8, chips[i].get()); // null: nothing answers there
        far_write16(BIOS_DATA_SEG, uint16_t(2 * i), chips[i] ? COM_BASES[i] : 0); // COM table
    }
    static bool at_exit = false;
    if (!at_exit) at_exit = atexit(close_ports) == 0;
    return true;
}

} // namespace pc
