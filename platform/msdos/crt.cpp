// From the entry (startup.S) to main and back to DOS: the C library's streams, the console in
// binary mode for the run, the static constructors, then exit with main's status.
#include "platform/msdos/dosint.h"
#include "platform/msdos/libc/stdio_impl.h"

#include <cstdlib>

int main();

extern "C" {
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
}

namespace {

uint16_t console_info; // device information word of standard output, given back at exit
bool console_raw;

// In binary ("raw") mode DOS writes standard output without looking for Ctrl-C, Ctrl-S and
// Ctrl-P in the keyboard buffer, so those keys reach the program. The mode belongs to the
// console device that COMMAND.COM shares, so it is put back at exit.
void console_binary() {
    msdos::regs r;
    r.eax = 0x4400;
    r.ebx = 1;
    if (!msdos::dos_call(r) || !(r.dx() & 0x80)) return; // redirected to a file: nothing to do
    console_info = r.dx();
    r = msdos::regs();
    r.eax = 0x4401;
    r.ebx = 1;
    r.edx = uint8_t(console_info | 0x20);
    console_raw = msdos::dos_call(r);
}

void console_restore() {
    if (!console_raw) return;
    msdos::regs r;
    r.eax = 0x4401;
    r.ebx = 1;
    r.edx = uint8_t(console_info);
    msdos::dos_call(r);
}

} // namespace

extern "C" [[noreturn]] void msdos_start() {
    msdos_stdio_init();
    console_binary();
    atexit(console_restore);
    for (void (**f)() = __init_array_start; f != __init_array_end; f++)
        (*f)();
    exit(main());
}
