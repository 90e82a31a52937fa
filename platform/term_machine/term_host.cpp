#include "platform/term_machine/term_host.h"

#include "layer/machine.h"
#include "platform/dos_posix/console_device.h"
#include "platform/host/keyboard.h"
#include "platform/host/screen.h"
#include "platform/host/serial_line.h"
#include "platform/host/terminal.h"
#include "platform/host/wait.h"
#include "platform/term_machine/keys.h"
#include "platform/term_machine/term_machine.h"

#include <cstdlib>
#include <memory>

namespace term {
namespace {

constexpr int64_t IDLE_POLL_US = 50;    // one empty status read of a serial chip
constexpr int64_t CLOCK_READ_US = 500;  // one read of the time of day in a busy wait
constexpr int64_t KEY_CHECK_US = 10;    // one key test that finds nothing
constexpr int64_t KEY_SLICE_US = 50000; // a key wait wakes this often for the tick hooks

std::unique_ptr<host::SerialLine> lines[2];
bool display = false; // the user's terminal shows the screen

host::Cell to_host(const Cell &c) {
    host::Cell h;
    char32_t glyph = c.graphics ? graphics_glyph(c.ch) : 0;
    if (glyph)
        h.ch = glyph;
    else if (c.ch >= 32 && c.ch < 127)
        h.ch = c.ch;
    else
        h.ch = host::cp437_to_unicode(c.ch);
    h.fg = c.reverse ? c.bg : c.fg;
    h.bg = c.reverse ? c.fg : c.bg;
    return h;
}

host::CursorShape to_host(Shape s) {
    switch (s) {
    case Shape::Hidden: return host::CursorShape::Hidden;
    case Shape::Block: return host::CursorShape::Block;
    default: return host::CursorShape::Underline;
    }
}

void show() {
    refresh();
    if (!display) return;
    if (host::terminal_resized()) host::invalidate();
    static host::Cell cells[ROWS * COLS];
    Screen &s = machine().screen;
    if (s.damaged) {
        for (int r = 0; r < ROWS; r++)
            for (int c = 0; c < COLS; c++)
                cells[r * COLS + c] = to_host(s.cells[r][c]);
        s.damaged = false;
    }
    host::Cursor cursor;
    cursor.row = s.row;
    cursor.col = s.cursor_col();
    cursor.shape = to_host(s.cursor_shape());
    host::present(cells, ROWS, COLS, cursor);
}

void flush() {
    show();
    for (auto &line : lines)
        if (line) line->flush_output();
}

void tick() {
    for (auto &line : lines)
        if (line) line->service();
    show();
}

void ring_bell() {
    if (display) host::terminal_write("\a", 1);
}

// Both chips are always there; a chip with no line wired (or `none`) has nothing plugged in,
// and its empty polls still stand for machine time.
bool wire(int index, std::string &error) {
    static const char *const names[2] = {"TALLIVER_COM1", "TALLIVER_COM2"};
    const char *set = getenv(names[index]);
    std::string value = set && *set ? set : index == 0 ? "cable:default" : "";
    if (!value.empty()) {
        bool absent = false;
        lines[index] = host::open_serial_line(names[index], value, error, absent);
        if (!lines[index] && !absent) return false;
    }
    SerialChip::Hooks hooks;
    hooks.idle_poll = [] { host::idle(IDLE_POLL_US); };
    hooks.activity = [] { host::activity(); };
    machine().chips[index].attach(lines[index].get(), hooks);
    if (host::SerialLine *line = lines[index].get())
        host::add_wait_source([line](short &events) { return line->wait_fd(events); });
    return true;
}

} // namespace

bool start(std::string &error, bool headless) {
    power_up();
    for (int i = 0; i < 2; i++)
        if (!wire(i, error)) return false;
    Machine &m = machine();
    m.parser.on_bell = ring_bell;
    // Without a terminal to show it there is no display, and the identify request goes
    // unanswered: the program then ends with its video-mode message.
    display = !headless && host::terminal_usable() && host::terminal_start();
    m.answers_identify = display || headless;
    host::set_flush_hook(flush);
    host::set_tick_hook(tick);
    return true;
}

} // namespace term

namespace dosdev {

bool key_waiting() {
    term::refresh();
    term::pump_keys();
    if (!term::machine().keys.empty()) return true;
    host::idle(term::KEY_CHECK_US); // a loop on the key test alone must not keep a core busy
    return false;
}

uint8_t key_read() {
    auto &keys = term::machine().keys;
    for (;;) {
        term::pump_keys();
        if (!keys.empty()) {
            uint8_t b = keys.front();
            keys.pop_front();
            return b;
        }
        int64_t slice = term::KEY_SLICE_US;
        int64_t esc = host::keyboard_pending_us(); // a lone ESC settles after its timeout
        if (esc >= 0 && esc < slice) slice = esc;
        host::sleep_until_ready(slice); // flushes the display first; wakes on a key
    }
}

void console_write(const char *data, size_t n) {
    for (size_t i = 0; i < n; i++)
        con_out(uint8_t(data[i]));
}

void idle() {
    host::tick();
    host::idle(term::CLOCK_READ_US);
}

} // namespace dosdev
