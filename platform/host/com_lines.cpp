// The wiring of the COM ports: the environment's, read once, and the lines it names opened for
// either machine.
#include "platform/host/com_lines.h"

#include <cstdlib>

namespace host {
namespace {

std::string port_variable(int i) {
    return "TALLIVER_COM" + std::to_string(i + 1);
}

} // namespace

Wiring wiring_from_env() {
    Wiring wiring;
    for (int i = 0; i < COM_LINES; i++) {
        ComLine &com = wiring.com[i];
        com.source = port_variable(i);
        const char *env = getenv(com.source.c_str());
        com.value = env && *env ? env : i == 0 ? "cable:default" : "none";
    }
    return wiring;
}

bool open_com_lines(const Wiring &wiring, int count, std::unique_ptr<SerialLine> lines[],
                    WiringError &error) {
    for (int i = 0; i < count; i++) {
        const ComLine &com = wiring.com[i];
        bool absent;
        lines[i] = open_serial_line(port_variable(i), com.source, com.value, error.text, absent);
        if (!lines[i] && !absent) {
            error.option = com.option;
            for (int k = 0; k < i; k++)
                lines[k].reset();
            return false;
        }
    }
    return true;
}

} // namespace host
