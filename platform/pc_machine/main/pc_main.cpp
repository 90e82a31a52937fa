// talliver_pc: the program on the emulated PC. The user's terminal is taken over only when the
// program first asks the video BIOS for the mode, and given back by an exit hook.
#include "core/shell/shell.h"
#include "platform/dos_posix/console_device.h"
#include "platform/dos_posix/dos_platform.h"
#include "platform/pc_machine/pc_machine.h"
#include "platform/pc_machine/serial_wiring.h"

#include <cstdio>
#include <string>

int main() {
    // 1. The COM ports from TALLIVER_COM1..4; a wiring that cannot work stops us here.
    std::string error;
    if (!pc::wire_serial_ports(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    // 2. The machine: BIOS data area, video memory, and the display's refresh hooks.
    pc::video_init();
    pc::display_install();
    // 3. DOS: the machine's keyboard and console under it; drives, current directory,
    //    environment, standard output into the console.
    dosdev::install_own();
    dosplat::init();
    // 4. The program; the terminal is restored at exit.
    return talliver_main();
}
