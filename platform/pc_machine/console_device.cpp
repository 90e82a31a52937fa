// What the DOS stand-in needs from the PC: its keyboard queue and its console output, which is
// the BIOS teletype into video memory.
#include "platform/dos_posix/console_device.h"

#include "layer/machine.h"
#include "platform/host/wait.h"
#include "platform/pc_machine/pc_machine.h"

namespace {

constexpr int64_t KEY_CHECK_US = 8;   // an empty key test stands for this much PC time
constexpr int64_t CLOCK_READ_US = 20; // a read of the time of day (int 21h, function 2Ch)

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

// A read of the clock stands for the PC time it takes, charged as an idle poll: a busy wait on
// the clock (delay_ms) sleeps as the PC's other idle polls do, its display and serial output
// handed on at each sleep, while one reading among the program's work never sleeps.
void idle() {
    host::idle(CLOCK_READ_US);
}

} // namespace dosdev
