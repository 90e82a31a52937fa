// The settings of the program, which the editions' serial layers read too.
#pragma once

#include <cstdint>

// The settings; defaults 0, 3, 2, 0.
struct settings_record {
    int16_t port;      // serial port index, 0 for COM1
    int16_t speed;     // index into speed_table
    int16_t send_mode; // 0 text, 1 binary, 2 automatic
    int16_t classic;   // 0 the fast link where the other side speaks it, 1 the classic link only
};
extern settings_record settings;
