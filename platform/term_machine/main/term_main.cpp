// talliver_term: the core over the terminal edition's layer on the emulated terminal machine.
#include "core/shell/shell.h"
#include "platform/dos_posix/console_device.h"
#include "platform/dos_posix/dos_platform.h"
#include "platform/term_machine/term_host.h"

#include <cstdio>
#include <string>

int main() {
    // 1. The machine and its wiring; a bad wiring value stops before the screen starts.
    std::string error;
    if (!term::start(error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    // 2. The DOS stand-in over the machine's keyboard and terminal: drives, environment,
    //    standard output into the terminal.
    dosdev::install_own();
    dosplat::init();
    // 3. The program.
    return talliver_main();
}
