// The wiring variables of the COM ports, read once for either machine.
#include "platform/host/com_lines.h"

#include <cstdlib>

namespace host {

bool open_com_lines(int count, std::unique_ptr<SerialLine> lines[], std::string &error) {
    for (int i = 0; i < count; i++) {
        std::string variable = "TALLIVER_COM" + std::to_string(i + 1);
        const char *env = getenv(variable.c_str());
        std::string value = env && *env ? env : i == 0 ? "cable:default" : "none";
        bool absent;
        lines[i] = open_serial_line(variable, value, error, absent);
        if (!lines[i] && !absent) {
            for (int k = 0; k < i; k++)
                lines[k].reset();
            return false;
        }
    }
    return true;
}

} // namespace host
