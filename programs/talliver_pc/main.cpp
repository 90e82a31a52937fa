// talliver_pc: the program on the emulated PC. The user's terminal is taken over only when the
// program first asks the video BIOS for the mode, and given back by an exit hook.
#include "platform/dos_posix/console_device.h"
#include "platform/dos_posix/dos_platform.h"
#include "platform/pc_machine/pc_machine.h"
#include "platform/pc_machine/serial_wiring.h"
#include "programs/bootstrap/bootstrap.h"
#include "programs/cli/cli.h"
#include "programs/mount/mount.h"
#include "shell/shell.h"

#include <cstring>

namespace {

// The COM ports as wired; the BIOS data area and video memory, shown on the user's terminal or
// (headless) nowhere; the machine's keyboard and console under DOS.
bool start_pc(const host::Wiring &wiring, bool headless, host::WiringError &error) {
    if (!pc::wire_serial_ports(wiring, error)) return false;
    pc::video_init();
    if (headless)
        pc::video_headless();
    else
        pc::display_install();
    dosdev::install_own();
    return true;
}

const cli::Edition pc_edition = {"talliver_pc", 4, start_pc, true};

} // namespace

int main(int argc, char **argv) {
    // 1. `bootstrap` puts TALLIVER.COM on a bare DOS PC over the line; it needs no machine.
    if (argc > 1 && std::strcmp(argv[1], "bootstrap") == 0) return bootstrap_main(argc, argv);
    // 2. `send` and `receive` run from scripts with no screen, and end here.
    if (cli::scripted_command(argc, argv)) return cli::run_scripted(pc_edition, argc, argv);
    // 3. `mount` shows the other side's files as a directory until it is unmounted.
    if (mount::mount_command(argc, argv)) return mount::run(pc_edition, argc, argv);
    // 4. The options: help, version, wiring and drives; a bad one stops us here.
    cli::Setup setup;
    int status = cli::full_screen_options(pc_edition, argc, argv, setup);
    if (status >= 0) return status;
    // 5. The machine; a wiring that cannot work stops us here.
    host::WiringError error;
    if (!start_pc(setup.wiring, false, error)) return cli::wiring_failed(pc_edition, error);
    // 6. DOS: drives, current directory, environment, standard output into the console.
    dosplat::init(setup.drives);
    // 7. The program; the terminal is restored at exit.
    return talliver_main();
}
