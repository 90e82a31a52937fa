// int 21h and int 10h through the register block, and DOS error codes as errno.
#include "platform/msdos/dosint.h"

#include <cerrno>

namespace msdos {

uint16_t msdos_segment;
volatile uint8_t msdos_critical_seen;

int errno_of(uint16_t dos_error) {
    switch (dos_error) {
    case 0x01: return ENOSYS; // invalid function
    case 0x02:                // file not found
    case 0x03:                // path not found
    case 0x12: return ENOENT; // no more files
    case 0x04: return EMFILE; // too many open files
    case 0x05: return EACCES; // access denied
    case 0x06: return EBADF;  // invalid handle
    case 0x07:                // memory control blocks destroyed
    case 0x08: return ENOMEM; // insufficient memory
    case 0x0C: return EINVAL; // invalid access code
    case 0x0F: return ENODEV; // invalid drive
    case 0x10: return EBUSY;  // removing the current directory
    case 0x11: return EXDEV;  // not the same device
    case 0x20:                // sharing violation
    case 0x21: return EACCES; // lock violation
    case 0x50: return EEXIST; // file exists
    case 0x52: return EACCES; // cannot make directory entry
    case 0x53: return -1;     // fail on int 24h
    default:
        // 13h to 1Fh: the critical errors (write protect, unknown unit, drive not ready, ...)
        if (dos_error >= 0x13 && dos_error <= 0x1F) return -1;
        return EINVAL;
    }
}

bool dos_call(regs &r) {
    msdos_critical_seen = 0;
    msdos_int21(&r);
    if (!r.carry()) return true;
    errno = msdos_critical_seen ? -1 : errno_of(r.ax());
    return false;
}

void dos_call_plain(regs &r) {
    msdos_int21(&r);
}

void bios_video(regs &r) {
    msdos_int10(&r);
}

} // namespace msdos
