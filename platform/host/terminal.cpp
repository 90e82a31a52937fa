// The user's terminal. termios is wrapped once: the original settings are kept, raw ones staged
// and applied, and the original put back on every way out. Everything on the restore path is
// async-signal-safe (write, tcsetattr, flags of type sig_atomic_t), because a crash signal or a
// hang-up may call it at any moment.
#include "platform/host/terminal.h"

#include "platform/host/cleanup.h"
#include "platform/host/screen.h"
#include "platform/host/term_caps.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace host {
namespace {

termios original;                          // the settings found at start
volatile sig_atomic_t started = 0;         // raw mode and alternate screen are on
volatile sig_atomic_t resized = 0;         // a SIGWINCH arrived since the last terminal_resized()
volatile sig_atomic_t hooks_installed = 0; // atexit and signal handlers are in place

// Entering: alternate screen (saves the cursor), cursor hidden until the first present().
constexpr char enter_seq[] = "\x1b[?1049h\x1b[?25l";
// Leaving: normal colours and character set, the terminal's default cursor shape, cursor shown,
// main screen back (restores the cursor saved on entry).
constexpr char leave_seq[] = "\x1b[0m\x1b(B\x1b[0 q\x1b[?25h\x1b[?1049l";
// A terminal without an alternate screen is drawn on in place (the first frame clears it) and
// left cleared, with the cursor at the top, for the shell's prompt.
constexpr char enter_plain_seq[] = "\x1b[?25l";
constexpr char leave_plain_seq[] = "\x1b[0m\x1b(B\x1b[0 q\x1b[?25h\x1b[H\x1b[2J";
const char *leave = leave_seq; // chosen at the start; read by the restore path
size_t leave_len = sizeof leave_seq - 1;

// Writes everything unless the terminal is gone; safe in a signal handler.
void write_all(const char *data, size_t n) {
    while (n > 0) {
        ssize_t k = ::write(STDOUT_FILENO, data, n);
        if (k > 0) {
            data += k;
            n -= size_t(k);
        } else if (k < 0 && errno == EAGAIN) {
            pollfd p{STDOUT_FILENO, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else if (!(k < 0 && errno == EINTR)) {
            return; // hung up or closed: nothing more can be shown
        }
    }
}

termios raw_settings(const termios &from) {
    termios t = from;
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN); // Ctrl-C arrives as byte 3
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 0; // reads return what is there without waiting; waits go through poll()
    t.c_cc[VTIME] = 0;
    return t;
}

void restore_at_exit() {
    terminal_restore();
}

// SIGTERM, SIGHUP and the crash signals: remove the files registered for it, give the terminal
// back, then die of the same signal with its default action, so the parent sees the usual status
// (128 + signal in a shell).
void fatal_signal(int sig) {
    int saved = errno;
    cleanup_run(); // a file being received goes with the program
    terminal_restore();
    ::signal(sig, SIG_DFL);
    ::raise(sig); // blocked while this handler runs; delivered as soon as it returns
    errno = saved;
}

void window_changed(int) {
    resized = 1;
}

void install_hooks() {
    if (hooks_installed) return;
    hooks_installed = 1;
    std::atexit(restore_at_exit);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = fatal_signal;
    static constexpr int fatal[] = {SIGTERM, SIGHUP, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
    for (int sig : fatal)
        ::sigaction(sig, &sa, nullptr);
    sa.sa_handler = window_changed;
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &sa, nullptr);
}

} // namespace

bool terminal_usable() {
    return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
}

bool terminal_start() {
    if (started) return true;
    if (!terminal_usable()) return false;
    if (::tcgetattr(STDIN_FILENO, &original) != 0) return false;
    install_hooks();
    termios raw = raw_settings(original);
    if (::tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) != 0) return false; // keeps type-ahead
    bool alt = term_caps().alt_screen;
    leave = alt ? leave_seq : leave_plain_seq;
    leave_len = alt ? sizeof leave_seq - 1 : sizeof leave_plain_seq - 1;
    started = 1;
    resized = 0;
    if (alt)
        write_all(enter_seq, sizeof enter_seq - 1);
    else
        write_all(enter_plain_seq, sizeof enter_plain_seq - 1);
    invalidate(); // the alternate screen starts blank: the renderer draws it all
    return true;
}

void terminal_restore() {
    if (!started) return;
    started = 0;
    write_all(leave, leave_len);
    // Keys typed after the last one the program read would otherwise reach the shell as raw
    // sequences; drop them with the mode change.
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &original);
}

bool terminal_started() {
    return started != 0;
}

void terminal_write(const char *data, size_t n) {
    write_all(data, n);
}

bool terminal_resized() {
    if (!resized) return false;
    resized = 0;
    return true;
}

} // namespace host
