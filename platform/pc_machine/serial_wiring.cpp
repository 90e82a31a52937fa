// Placeholder until the UART model lands: no port is wired.
#include "platform/pc_machine/serial_wiring.h"

namespace pc {
bool wire_serial_ports(std::string &) {
    return true;
}
} // namespace pc
