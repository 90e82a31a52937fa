// The terminal machine without its host side: the terminal behind the resident console routine
// con_out, the keyboard queue, the bit-plane video memory with its control port 0xD8, the two
// serial chips at 0xE8 and 0xEC and the serial control port 0xF3 on the I/O bus.
#pragma once

#include "platform/bus/bus.h"
#include "platform/host/key_queue.h"
#include "platform/term_machine/serial_chip.h"
#include "platform/term_machine/term_parser.h"
#include "platform/term_machine/term_screen.h"

#include <cstddef>
#include <cstdint>

namespace term {

// Port 0xD8. A write announces that the program is about to move plane bytes.
class VideoControl : public bus::IoDevice {
  public:
    uint8_t io_read(uint16_t) override { return value; }
    void io_write(uint16_t, uint8_t v) override {
        value = v;
        planes_pending = true;
    }
    uint8_t value = 0;
    bool planes_pending = false; // the planes may no longer match the cells
};

// The keyboard: host keys become the machine's key bytes, which the console's key translation
// turns into key codes. The machine's keyboard is ASCII; cursor, editing and function keys give
// bytes chosen so that the translated codes match the PC edition's (F1 149 becomes 151, Up 165
// stays 165, ...). key_byte gives -1 for a key the machine lacks; key_bytes is the queue's form.
int key_byte(const host::KeyEvent &key);
size_t key_bytes(const host::KeyEvent &key, uint8_t out[2]);

struct Machine {
    Screen screen;
    Parser parser{screen};
    host::KeyQueue keys{key_bytes}; // keyboard queue: key bytes and the terminal's answers
    SerialChip chips[2];            // at 0xE8 and 0xEC
    Latch control;                  // 0xF3
    VideoControl video;             // 0xD8
    bool answers_identify = true;   // false when the terminal has no display to answer for
};

Machine &machine();
void power_up(); // blank screen, empty keyboard, chips reset, ports mapped, planes stamped
void refresh();  // bring the cells up to date with plane moves announced on port 0xD8

// The display: the cell screen on the user's terminal when standard input and output are a
// terminal (without one the identify request goes unanswered). Flush and tick hooks of the
// host waits, and the bell.
void display_install(bool headless = false);

} // namespace term
