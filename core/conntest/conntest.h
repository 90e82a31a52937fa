// The connection test: local loopback, then the remote system connect test.
#pragma once

#include <cstdint>

void test_connection(); // the "T" command
void show_count(uint32_t value, int16_t col);
