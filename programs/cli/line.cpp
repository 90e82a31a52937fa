// The line a scripted command that holds a session runs on (`serve`, `remote`, `mount`): the
// machine without a display, DOS, the settings and the open port.
#include "common/app.h"
#include "common/config.h"
#include "layer/dos.h"
#include "layer/layer.h"
#include "platform/dos_posix/dos_platform.h"
#include "programs/cli/cli.h"
#include "programs/cli/options.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace cli {

// Brings up a session's line in dependency order: wiring and power, DOS with its drives, the
// console, the settings, and the port last, so that it opens with the final settings. line_option
// fills the Setup and speed that start_line consumes, and stop_line ends the session.
int start_line(const Edition &e, Setup &setup, long speed) {
    for (int i = 1; i < e.ports; i++)
        setup.wiring.com[i].value = "none";
    const host::ComLine &com1 = setup.wiring.com[0];
    if (com1.value == "none")
        return usage_error(e.program, com1.source + " is none: there is no line to work over");
    host::WiringError error;
    if (!e.start(setup.wiring, true, error)) {
        if (error.option) return usage_error(e.program, error.text);
        fprintf(stderr, "%s\n", error.text.c_str());
        return 2;
    }
    dosplat::init(setup.drives);
    dos_set_critical_handler(critical_error_handler);
    con_init();
    load_config();
    // Set after load_config, so the file cannot select a port that was unwired above.
    settings.port = 0;
    if (speed >= 0) {
        // settings.speed holds an index into speed_table, not bit/s, so only an exact match is
        // accepted.
        int16_t i = 0;
        while (i < speed_count && long(speed_table[i]) != speed)
            i++;
        if (i == speed_count)
            return usage_error(e.program, "--speed " + std::to_string(speed) +
                                              ": not a speed of this program");
        settings.speed = i;
    }
    port_setup();
    port_open();
    return -1;
}

int line_option(const char *program, bool line, const std::string &value, Setup &setup,
                long &speed) {
    if (line) {
        if (value.empty()) return usage_error(program, "--line needs a value");
        setup.wiring.com[0] = {value, "--line", true};
        return -1;
    }
    char *end = nullptr;
    speed = strtol(value.c_str(), &end, 10);
    // Trailing text such as 9600x is refused, and so are negatives, which start_line would take as
    // "keep the file's speed".
    if (value.empty() || *end || speed < 0)
        return usage_error(program, "--speed " + value + ": not a number");
    return -1;
}

// Meant for after a start_line that returned -1, when both port and console are up.
void stop_line() {
    port_release();
    con_restore();
}

} // namespace cli
