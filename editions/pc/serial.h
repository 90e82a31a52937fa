// State of the PC serial layer: an 8250-type UART, polled through its I/O ports.
#pragma once

#include <cstdint>

extern uint16_t port_base;              // I/O base of the selected port, set by port_open
extern const uint16_t com_defaults[4];  // COM1..COM4 bases when the BIOS table holds 0
extern const uint32_t divisor_table[9]; // 115200 / speed_table entry

int16_t uart_present(int16_t p); // 1 when the line control register of port p answers
