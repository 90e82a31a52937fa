// What the DOS stand-in needs from the edition's machine: its keyboard queue and its console
// output device. Each machine (platform/pc_machine, platform/term_machine) implements these;
// tests link fakes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dosdev {

bool key_waiting(); // a byte is in the keyboard queue (polls the host keyboard, never blocks)
uint8_t key_read(); // take the next byte, waiting (display flushed, no core spinning) for one
void console_write(const char *data, size_t n); // standard output bytes: BIOS teletype on the
                                                // PC, the terminal on the terminal machine
void idle(); // called from clock reads: lets the machine refresh and sleep briefly

} // namespace dosdev
