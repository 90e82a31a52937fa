// Wiring of the COM ports: TALLIVER_COM1 .. TALLIVER_COM4 name the host line behind each chip.
// Unset, COM1 is the default cable and COM2 to COM4 are absent; `none` is absent too.
#include "platform/pc_machine/serial_wiring.h"

#include "layer/machine.h"
#include "platform/bus/bus.h"
#include "platform/host/serial_line.h"
#include "platform/pc_machine/uart8250.h"

#include <cstdlib>
#include <memory>

namespace pc {
namespace {

constexpr uint16_t COM_BASES[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr uint16_t COM_TABLE_SEG = 0x0040; // COM table: a word per port from offset 0

std::unique_ptr<Uart8250> chips[4];

// At exit the chips go before the host's wait state does: gathered bytes reach the line,
// devices get their settings back, cables and pty links are removed.
void close_ports() {
    for (auto &chip : chips)
        chip.reset();
}

} // namespace

bool wire_serial_ports(std::string &error) {
    std::unique_ptr<Uart8250> wired[4];
    for (int i = 0; i < 4; i++) {
        std::string variable = "TALLIVER_COM" + std::to_string(i + 1);
        const char *env = getenv(variable.c_str());
        std::string value = env && *env ? env : i == 0 ? "cable:default" : "none";
        bool absent;
        auto line = host::open_serial_line(variable, value, error, absent);
        if (!line && !absent) return false; // the lines opened so far close again
        if (line) wired[i] = std::make_unique<Uart8250>(std::move(line));
    }
    for (int i = 0; i < 4; i++) {
        bus::map_io(COM_BASES[i], 8, wired[i].get()); // null: nothing answers there
        far_write16(COM_TABLE_SEG, uint16_t(2 * i), wired[i] ? COM_BASES[i] : 0);
        chips[i] = std::move(wired[i]);
    }
    static bool at_exit = false;
    if (!at_exit) at_exit = atexit(close_ports) == 0;
    return true;
}

} // namespace pc
