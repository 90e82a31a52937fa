// What the DOS stand-in needs from the edition's machine: its keyboard queue and its console
// output device. The machine hands them over at start-up (install), so the stand-in, which
// lies below the machines in the link order, never names a machine's function itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dosdev {

bool key_waiting(); // a byte is in the keyboard queue (polls the host keyboard, never blocks)
uint8_t key_read(); // take the next byte, waiting (display flushed, no core spinning) for one
void console_write(const char *data, size_t n); // standard output bytes: BIOS teletype on the
                                                // PC, the terminal on the terminal machine
void idle(); // a clock read: the machine counts the time it takes, as an idle poll

struct Device {
    bool (*key_waiting)();
    uint8_t (*key_read)();
    void (*console_write)(const char *data, size_t n);
    void (*idle)();
};
void install(const Device &device); // until then: no key, output dropped, idle does nothing

// Installs the functions above, as the machine (or a test's fake) defines them.
inline void install_own() {
    install({key_waiting, key_read, console_write, idle});
}

} // namespace dosdev
