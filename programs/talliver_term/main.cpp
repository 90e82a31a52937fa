// talliver_term: the core over the terminal edition's layer on the emulated terminal machine.
#include "platform/dos_posix/console_device.h"
#include "platform/dos_posix/dos_platform.h"
#include "platform/term_machine/serial_wiring.h"
#include "platform/term_machine/term_machine.h"
#include "programs/cli/cli.h"
#include "programs/mount/mount.h"
#include "shell/shell.h"

namespace {

// The machine and its serial chips on COM1 and COM2 as wired, its display on the user's
// terminal (never when headless), then its keyboard and terminal under DOS.
bool start_term(const host::Wiring &wiring, bool headless, host::WiringError &error) {
    term::power_up();
    if (!term::wire_serial_ports(wiring, error)) return false;
    term::display_install(headless);
    dosdev::install_own();
    return true;
}

const cli::Edition term_edition = {"talliver_term", 2, start_term};

} // namespace

int main(int argc, char **argv) {
    // 1. `send` and `receive` run from scripts with no screen, and end here.
    if (cli::scripted_command(argc, argv)) return cli::run_scripted(term_edition, argc, argv);
    // 2. `mount` shows the other side's files as a directory until it is unmounted.
    if (mount::mount_command(argc, argv)) return mount::run(term_edition, argc, argv);
    // 3. The options: help, version, wiring and drives; a bad one stops us here.
    cli::Setup setup;
    int status = cli::full_screen_options(term_edition, argc, argv, setup);
    if (status >= 0) return status;
    // 4. The machine and its wiring; a bad wiring value stops before the screen starts.
    host::WiringError error;
    if (!start_term(setup.wiring, false, error)) return cli::wiring_failed(term_edition, error);
    // 5. The DOS stand-in: drives, environment, standard output into the terminal.
    dosplat::init(setup.drives);
    // 6. The program; the terminal is restored at exit.
    return talliver_main();
}
