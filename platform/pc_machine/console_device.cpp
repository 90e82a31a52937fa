// What the DOS stand-in needs from the PC: its keyboard queue and its console output, which is
// the BIOS teletype into video memory.
#include "platform/dos_posix/console_device.h"

#include "layer/machine.h"
#include "platform/host/wait.h"
#include "platform/pc_machine/pc_machine.h"

#include <ctime>

namespace {

constexpr int64_t KEY_CHECK_US = 8;    // an empty key test stands for this much PC time
constexpr long CLOCK_NAP_NS = 1000000; // a clock read rests this long

} // namespace

namespace dosdev {

bool key_waiting() {
    return pc::keyboard().waiting(KEY_CHECK_US);
}

uint8_t key_read() {
    return pc::keyboard().read();
}

void console_write(const char *data, size_t n) {
    bios_regs regs{};
    for (size_t i = 0; i < n; i++) {
        regs.ah = 0x0E;
        regs.al = uint8_t(data[i]);
        regs.bh = far_read8(pc::BIOS_DATA_SEG, pc::BDA_ACTIVE_PAGE);
        regs.bl = 0;
        int10h(regs);
    }
}

// A busy wait on the clock reads it again and again: each reading shows what the program
// drew, hands gathered serial output on and rests a millisecond without waking on the line
// (nothing is taken from it while the program only watches the clock).
void idle() {
    host::sleep_until_ready(0);
    timespec nap{0, CLOCK_NAP_NS};
    nanosleep(&nap, nullptr);
}

} // namespace dosdev
