// Signals on DOS: SIGINT is the console break (Ctrl-C, Ctrl-Break); ignoring it hooks int 23h.
// The others are only raised by raise().
#include "layer/dos.h"

#include <csignal>
#include <cstdlib>

namespace {

sighandler_t handlers[16];

} // namespace

extern "C" {

sighandler_t signal(int sig, sighandler_t handler) {
    if (sig <= 0 || sig >= 16) return SIG_ERR;
    sighandler_t old = handlers[sig];
    handlers[sig] = handler;
    if (sig == SIGINT && handler == SIG_IGN) dos_ignore_break();
    return old;
}

int raise(int sig) {
    if (sig <= 0 || sig >= 16) return -1;
    sighandler_t h = handlers[sig];
    if (h == SIG_IGN) return 0;
    if (h == SIG_DFL) _Exit(3);
    h(sig);
    return 0;
}

} // extern "C"
