// From the entry (startup.S) to main and back to DOS: the C library's streams, the console in
// binary mode for the run, the static constructors, then exit with main's status.
#include "platform/msdos/dosint.h"
#include "platform/msdos/libc/stdio_impl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

#ifdef MSDOS_STACK_REPORT
// The stack report's build (TALLIVER_DOS_STACK_REPORT): startup.S filled the heap and the
// stack with FILL, msdos_start fills the critical-error stack; at exit the bytes no longer
// FILL tell how far the stack, the critical-error stack and the heap were used, and a line
// of them is added to \STACK.LOG. A stack is used from its top down, the heap from its start.
extern "C" char __heap_start[], __heap_end[], __stack_top[];
extern "C" char msdos_crit_stack[], msdos_crit_stack_top[];
constexpr char FILL = char(0xA5);

unsigned stack_used(const char *bottom, const char *top) {
    const char *p = bottom;
    while (p < top && *p == FILL)
        p++;
    return unsigned(top - p);
}

unsigned heap_used() {
    const char *p = __heap_end;
    while (p > __heap_start && p[-1] == FILL)
        p--;
    return unsigned(p - __heap_start);
}

void stack_report() {
    char line[80];
    int n = snprintf(line, sizeof line, "stack %u of %u, critical %u of %u, heap %u of %u\r\n",
                     stack_used(__heap_end, __stack_top), unsigned(__stack_top - __heap_end),
                     stack_used(msdos_crit_stack, msdos_crit_stack_top),
                     unsigned(msdos_crit_stack_top - msdos_crit_stack), heap_used(),
                     unsigned(__heap_end - __heap_start));
    const char *name = "\\STACK.LOG";
    msdos::regs r;
    r.eax = 0x3D01; // open for writing, else create
    r.edx = msdos::near(name);
    if (!msdos::dos_call(r)) {
        r = msdos::regs();
        r.eax = 0x3C00;
        r.edx = msdos::near(name);
        if (!msdos::dos_call(r)) return;
    }
    uint16_t handle = r.ax();
    r = msdos::regs();
    r.eax = 0x4202; // to the end
    r.ebx = handle;
    msdos::dos_call(r);
    r = msdos::regs();
    r.eax = 0x4000;
    r.ebx = handle;
    r.ecx = uint16_t(n);
    r.edx = msdos::near(line);
    msdos::dos_call(r);
    r = msdos::regs();
    r.eax = 0x3E00;
    r.ebx = handle;
    msdos::dos_call(r);
}
#endif

} // namespace

extern "C" [[noreturn]] void msdos_start() {
#ifdef MSDOS_STACK_REPORT
    memset(msdos_crit_stack, FILL, size_t(msdos_crit_stack_top - msdos_crit_stack));
    atexit(stack_report); // the first handler registered runs last
#endif
    msdos_stdio_init();
    console_binary();
    atexit(console_restore);
    for (void (**f)() = __init_array_start; f != __init_array_end; f++)
        (*f)();
    exit(main());
}
