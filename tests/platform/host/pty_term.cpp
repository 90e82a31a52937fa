#include "tests/platform/host/pty_term.h"

#include "tests/support/text.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vterm.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace testpty {
namespace {

const VTermScreenCallbacks *callbacks() {
    static VTermScreenCallbacks cb = [] {
        VTermScreenCallbacks c{};
        c.settermprop = [](VTermProp prop, VTermValue *val, void *user) -> int {
            auto *self = static_cast<PtyTerm *>(user);
            return PtyTerm::settermprop_for(self, int(prop), val->boolean, val->number);
        };
        return c;
    }();
    return &cb;
}

} // namespace

int PtyTerm::settermprop_for(PtyTerm *self, int prop, int boolean, int number) {
    switch (prop) {
    case VTERM_PROP_CURSORVISIBLE: self->cursor_visible_ = boolean; break;
    case VTERM_PROP_CURSORSHAPE: self->cursor_shape_ = number; break;
    case VTERM_PROP_ALTSCREEN: self->altscreen_ = boolean; break;
    default: break;
    }
    return 1;
}

PtyTerm::PtyTerm(int rows, int cols) {
    winsize ws{};
    ws.ws_row = uint16_t(rows);
    ws.ws_col = uint16_t(cols);
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_set_callbacks(screen_, callbacks(), this);
    vterm_screen_reset(screen_, 1);
}

PtyTerm::~PtyTerm() {
    vterm_free(vt_);
    close(master_);
    close(slave_);
}

std::string PtyTerm::with_terminal(const std::function<void()> &f) {
    fflush(stdout);
    int saved_in = dup(0), saved_out = dup(1);
    // A reader keeps the pty from filling up while f writes (a full redraw is larger than the
    // pty's buffer).
    std::atomic<bool> done{false};
    std::string sent;
    std::thread reader([&] {
        while (!done)
            sent += drain();
        sent += drain();
    });
    dup2(slave_, 0);
    dup2(slave_, 1);
    f();
    dup2(saved_in, 0);
    dup2(saved_out, 1);
    close(saved_in);
    close(saved_out);
    done = true;
    reader.join();
    feed(sent);
    return sent;
}

std::string PtyTerm::drain() {
    std::string out;
    char buf[4096];
    for (;;) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) break; // what was written is there already; bounded anyway
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

void PtyTerm::feed(const std::string &bytes) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
}

void PtyTerm::resize(int rows, int cols) {
    winsize ws{};
    ws.ws_row = uint16_t(rows);
    ws.ws_col = uint16_t(cols);
    ioctl(master_, TIOCSWINSZ, &ws);
    vterm_set_size(vt_, rows, cols);
}

void PtyTerm::type(const std::string &keys) {
    if (write(master_, keys.data(), keys.size()) != ssize_t(keys.size()))
        throw std::runtime_error("type");
}

termios PtyTerm::slave_settings() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
}

ShownCell PtyTerm::cell(int row, int col) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
    ShownCell s;
    s.ch = c.chars[0] ? char32_t(c.chars[0]) : U' ';
    if (VTERM_COLOR_IS_INDEXED(&c.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&c.fg)) s.fg = c.fg.indexed.idx;
    if (VTERM_COLOR_IS_INDEXED(&c.bg) && !VTERM_COLOR_IS_DEFAULT_BG(&c.bg)) s.bg = c.bg.indexed.idx;
    return s;
}

std::string PtyTerm::row_text(int row, int from, int to) const {
    std::string s;
    for (int col = from; col < to; col++)
        s += support::utf8_encode(cell(row, col).ch);
    return s;
}

int PtyTerm::cursor_row() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row;
}

int PtyTerm::cursor_col() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col;
}

} // namespace testpty
