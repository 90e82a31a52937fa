// The terminal machine's display: its cell screen shown on the user's terminal through the
// renderer, refreshed before every sleep and every 20 ms while the program is busy.
#include "platform/host/cp437.h"
#include "platform/host/screen.h"
#include "platform/host/terminal.h"
#include "platform/host/wait.h"
#include "platform/term_machine/term_machine.h"

namespace term {
namespace {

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

void ring_bell() {
    if (display) host::terminal_write("\a", 1);
}

} // namespace

void display_install(bool headless) {
    Machine &m = machine();
    m.parser.on_bell = ring_bell;
    // Without a terminal to show it there is no display, and the identify request goes
    // unanswered: the program then ends with its video-mode message. Headless (a run from a
    // script) the display is never started, yet the identify request is answered, so the
    // program runs with nothing shown.
    display = !headless && host::terminal_usable() && host::terminal_start();
    m.answers_identify = display || headless;
    static bool hooked = false;
    if (hooked) return;
    hooked = true;
    host::add_flush_hook(show); // before every sleep
    host::add_tick_hook(show);  // every 20 ms while the program is busy
}

} // namespace term
