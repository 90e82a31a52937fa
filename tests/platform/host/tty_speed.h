// The line speed a terminal is set to, from the kernel's termios2 (custom rates included).
#pragma once

#include <cstdint>

uint32_t tty_speed(int fd); // 0 when fd is not a terminal
