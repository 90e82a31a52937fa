// What the DOS stand-in needs from the PC: its keyboard queue and its console output, which is
// the BIOS teletype into video memory.
#include "platform/dos_posix/console_device.h"

#include "layer/machine.h"
#include "platform/host/keyboard.h"
#include "platform/host/wait.h"
#include "platform/pc_machine/pc_machine.h"

#include <ctime>

namespace {

constexpr int64_t KEY_CHECK_US = 8;     // an empty key test stands for this much PC time
constexpr int64_t KEY_SLICE_US = 50000; // a key wait wakes this often for the tick hooks
constexpr long CLOCK_NAP_NS = 1000000;  // a clock read rests this long

} // namespace

namespace dosdev {

bool key_waiting() {
    pc::keyboard_pump();
    if (pc::keyboard_has_byte()) return true;
    host::idle(KEY_CHECK_US); // a loop on the key test alone must not keep a core busy
    return false;
}

uint8_t key_read() {
    for (;;) {
        pc::keyboard_pump();
        if (pc::keyboard_has_byte()) return pc::keyboard_take_byte();
        int64_t slice = KEY_SLICE_US;
        int64_t esc = host::keyboard_pending_us(); // a lone ESC settles after its timeout
        if (esc >= 0 && esc < slice) slice = esc;
        host::sleep_until_ready(slice); // flushes the display first
    }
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
