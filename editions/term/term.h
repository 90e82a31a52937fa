// State and helpers of the terminal edition's layer beyond the shared layer interface: the
// escape-sequence console, the bit-plane scroll and the serial chip.
#pragma once

#include <cstdint>

// Console.
extern int16_t con_column;             // the column the program believes the cursor is in
extern int16_t graphics_on;            // 1 after ESC F, 0 after ESC G
extern const uint8_t colour_digits[8]; // PC colour number -> terminal colour number
extern const uint8_t graphics_map[80]; // codes 176..255 -> graphics character set byte

void con_set_attr(uint8_t attr);                         // ESC m, foreground, background
void con_put_at(int16_t row, int16_t col, int16_t byte); // con_goto, then con_putc
void con_wait(int16_t centis); // up to centis hundredths (1..5999); a waiting key ends it

// Bit-plane scroll: the machine's colour video memory and its control port.
extern const uint16_t plane_segments[3];
enum : uint16_t { VIDEO_CONTROL_PORT = 0xD8 };

// Serial chip.
enum : uint16_t { SERIAL_CONTROL_PORT = 0xF3 };
enum : uint8_t {
    CHIP_TX_READY = 0x01,   // status: transmitter takes a byte
    CHIP_RX_READY = 0x02,   // status: a received byte is waiting
    CHIP_ERRORS = 0x30,     // status: overrun / framing error flags
    CHIP_CMD_NORMAL = 0x15, // command: transmitter and receiver on, error flags reset
    CHIP_CMD_LOOP = 0xB7,   // command: local loopback, error flags reset
};
extern uint16_t port_base;          // 0xE8 + 4 * port: data, status, mode, command
extern int16_t port_command;        // command byte last chosen by port_open / port_loopback
extern int16_t saved_control;       // control port value read by port_setup
extern const uint16_t rate_codes[]; // rate code for each speed_table entry
