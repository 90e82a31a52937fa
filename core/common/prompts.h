// Typed input, cyclic choices and the settings dialog.
#pragma once

#include <cstdint>

int16_t line_edit(char *buffer, int16_t limit); // 1 on Enter, 0 on ESC (buffer emptied)
int16_t choose_value(const uint32_t *table, int16_t count, int16_t initial,
                     int16_t format); // format 0 table entry, 1 port name; the chosen index
int16_t ask_port();
int16_t ask_speed();
void ask_send_mode();
void configure(); // the "C" command
