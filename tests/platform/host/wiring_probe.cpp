// Wires the COM ports from the environment the way the program does before its screen starts:
// on failure one line on standard error and exit status 2.
#include "platform/pc_machine/serial_wiring.h"

#include <cstdio>

int main() {
    host::WiringError error;
    if (!pc::wire_serial_ports(host::wiring_from_env(), error)) {
        fprintf(stderr, "%s\n", error.text.c_str());
        return 2;
    }
    return 0;
}
