// talliver_term: the core over the terminal edition's layer on the emulated terminal machine.
#include "core/shell/shell.h"
#include "platform/dos_posix/console_device.h"
#include "platform/dos_posix/dos_platform.h"
#include "platform/term_machine/serial_wiring.h"
#include "platform/term_machine/term_machine.h"

#include <cstdio>
#include <string>

int main() {
    // 1. The machine and its serial chips on TALLIVER_COM1 and 2; a wiring that cannot work
    //    stops us here, before the screen starts.
    term::power_up();
    std::string error;
    if (!term::wire_serial_ports(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    // 2. The display on the user's terminal, when there is one.
    term::display_install();
    // 3. DOS: the machine's keyboard and terminal under it; drives, current directory,
    //    environment, standard output into the terminal.
    dosdev::install_own();
    dosplat::init();
    // 4. The program; the terminal is restored at exit.
    return talliver_main();
}
