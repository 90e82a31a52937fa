// The terminal and port layer: what the core may ask of the screen, the keyboard and the serial
// chip. Each edition links exactly one implementation (pc/ or term/); tests link fakes.
#pragma once

#include <cstdint>

// Key codes that con_getkey delivers and the core tests.
enum : int16_t {
    KEY_BACKSPACE = 8, // erase a typed character, previous choice
    KEY_ENTER = 10,    // the Enter key; ends a line and a choice
    KEY_LINEFEED = 13, // a key that produces a line feed (Ctrl+Enter on the PC); ends a line only
    KEY_ESC = 27,      // leave or cancel
    KEY_SPACE = 32,    // next choice
    KEY_DELETE = 127,  // the delete character (Ctrl+Backspace on the PC)
};

// Control bytes inside texts given to con_putc / con_puts.
enum : uint8_t {
    CTL_HIGHLIGHT = 1, // attr_table entry 1
    CTL_NORMAL = 2,    // attr_table entry 2, the normal attribute
};

// attr_table[1..4]: the attributes selected by control bytes 1 to 4 (slot 0 is unused).
extern const uint8_t attr_table[5];
// frame_styles[style][i], style 1 single, 2 double: top-left, bottom-left, top-right,
// bottom-right, horizontal, vertical (code page 437). Row 0 is unused.
extern const uint8_t frame_styles[3][6];

// The edition's line speeds in bits per second, ascending; index 3 is 9600.
extern const uint32_t speed_table[];
extern const int16_t speed_count;

// Console operations. Positions are (row, column) from 0 on an 80x25 screen.
void con_init();                         // make the display usable or end the program (status 9)
void con_restore();                      // leave the display usable for DOS in the normal colours
void con_goto(int16_t row, int16_t col); // current position and visible cursor
void con_putc(int16_t byte);             // interpret or write one byte (low 8 bits)
void con_puts(const char *text);         // con_putc each byte; cursor ends after text
void con_puts_stay(const char *text);    // write text; position and cursor unchanged
void con_clear_screen();                 // blank all; position and cursor to (0, 0)
void con_clear_box(int16_t top, int16_t left, int16_t bottom, int16_t right); // blank cells
void con_scroll_box(int16_t top, int16_t left, int16_t bottom, int16_t right,
                    int16_t lines); // move text up (down when negative); position unchanged
void con_frame(int16_t top, int16_t left, int16_t bottom, int16_t right,
               int16_t style);  // outline; leaves position at (top + 1, left + 2)
void con_cursor(int16_t style); // 0 hidden, 1 normal, other values a block
int16_t con_getkey();           // wait for one key and return its key code

// Serial operations on port `port` of settings at speed_table[speed].
void port_setup();                                       // note hardware state to give back at exit
void port_release();                                     // give it back
void port_open();                                        // program port and speed, loopback off
void port_loopback(int16_t on);                          // 1 on, 0 off
int16_t port_count();                                    // number of ports the user may choose
void port_put(int16_t byte);                             // wait for the transmitter, send a byte
int16_t port_status();                                   // 1 byte waiting, 0 none, -1 line error
int16_t port_get();                                      // a byte, or -1 after the poll limit
int16_t port_get_wait();                                 // a byte, waiting without limit
int16_t port_read_block(int16_t count, uint8_t *buffer); // 0 all, 1 silence, -2 line error
// 1: port_get and port_read_block give up after an eighth of the poll limit (a peer that was
// sending without a pause has stopped); 0: the whole poll limit again.
void port_quick_silence(int16_t on);
