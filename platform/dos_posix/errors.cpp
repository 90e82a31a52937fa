// Break handling and critical errors: host failures that DOS raised as critical errors reach
// the installed handler, and the failing call then reports errno -1 as the DOS C library did.
#include "layer/dos.h"
#include "platform/dos_posix/dos_internal.h"

#include <cerrno>
#include <csignal>

namespace {

dos_critical_handler installed_handler = nullptr;

// A block device header as DOS passes it: next-device link, attribute word (0: block device),
// strategy and interrupt entries, unit count. Nothing here reads it.
const uint8_t device_header[18] = {0xFF, 0xFF, 0xFF, 0xFF};

enum : uint16_t {
    DEVERR_WRITE = 0x0100, // the failing operation was a write
    DEVERR_DATA = 0x0600,  // it touched the data area of the disk
};

} // namespace

namespace dosimpl {

int critical_code(int host_errno) {
    switch (host_errno) {
    case EROFS: return 0; // write-protected
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV: return 2; // drive not ready
    case EIO:
    case EREMOTEIO:
    case EUCLEAN:
    case ESTALE:
    case ENOLINK: return 12; // general failure
    default: return -1;
    }
}

int fail(int host_errno, int drive, bool writing) {
    int code = critical_code(host_errno);
    if (code < 0 || !installed_handler) {
        errno = host_errno;
        return -1;
    }
    uint16_t word = static_cast<uint16_t>(DEVERR_DATA | (writing ? DEVERR_WRITE : 0) |
                                          static_cast<uint8_t>(drive));
    installed_handler(word, static_cast<uint16_t>(code), device_header);
    errno = -1;
    return -1;
}

} // namespace dosimpl

void dos_set_critical_handler(dos_critical_handler handler) {
    installed_handler = handler;
}

void dos_ignore_break() {
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGTSTP, SIG_IGN);
}
