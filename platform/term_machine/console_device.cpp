// What the DOS stand-in needs from the terminal machine: its keyboard queue and its console
// output, which is the terminal itself.
#include "platform/dos_posix/console_device.h"

#include "layer/machine.h"
#include "platform/host/wait.h"
#include "platform/term_machine/term_machine.h"

namespace {

constexpr int64_t CLOCK_READ_US = 50; // one read of the time of day, as a status read
constexpr int64_t KEY_CHECK_US = 10;  // one key test that finds nothing

} // namespace

namespace dosdev {

bool key_waiting() {
    term::refresh();
    return term::machine().keys.waiting(KEY_CHECK_US);
}

uint8_t key_read() {
    return term::machine().keys.read();
}

void console_write(const char *data, size_t n) {
    for (size_t i = 0; i < n; i++)
        con_out(uint8_t(data[i]));
}

// A read of the clock is charged as an idle poll: a busy wait on the clock (con_wait) sleeps as
// the machine's other idle polls do, while one reading among the program's work never sleeps.
void idle() {
    host::tick();
    host::idle(CLOCK_READ_US);
}

} // namespace dosdev
