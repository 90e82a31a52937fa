// State of the PC console layer: text video memory, the video BIOS and the keyboard via DOS.
#pragma once

#include <cstdint>

extern uint8_t video_mode;    // BIOS video mode; 7 is monochrome, every other mode colour text
extern uint16_t video_memory; // segment of display page 0: 0xB000 in mode 7, else 0xB800
extern int16_t last_col;      // columns the BIOS reports, minus 1
extern uint16_t row_bytes;    // 2 bytes per cell: character, then attribute
extern int16_t last_row;      // BIOS data area row byte, or 24 when it is 0
extern int16_t cur_row;       // current position; cur_col may run past last_col
extern int16_t cur_col;
extern uint8_t cur_attr;    // attribute of every character written
extern uint8_t active_page; // display page the BIOS reports, read before each cursor call
extern const uint8_t extended_keys[148]; // key codes of the scan codes after a 0 byte

void put_raw(uint8_t byte); // write or interpret one byte at the current position; no cursor move
