#include "tests/platform/host/tty_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

uint32_t tty_speed(int fd) {
    termios2 t;
    return ioctl(fd, TCGETS2, &t) == 0 ? t.c_ospeed : 0;
}
