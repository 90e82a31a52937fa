// The renderer: a grid of cells is diffed against a shadow of what was last sent, and only the
// changed cells go out, with one cursor move per run of changes and colours sent only when they
// change. Everything a present() produces leaves in one write.
//
// Characters go out as UTF-8 in a UTF-8 locale; otherwise as 7-bit bytes, the box graphics
// through the DEC line-drawing set or as ASCII (term_caps.h). A window smaller than the grid
// shows one centred line with the size needed and the size it has, and nothing else; the
// program goes on underneath, and the whole grid is drawn again once the window is big enough.
#include "platform/host/screen.h"

#include "platform/host/term_caps.h"
#include "platform/host/terminal.h"

#include <algorithm>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace host {

namespace {

struct Renderer {
    std::vector<Cell> shadow; // what the terminal shows, cell by cell (valid when drawn)
    int rows = 0, cols = 0;   // grid size the shadow was drawn for
    int term_rows = 0, term_cols = 0;
    bool drawn = false; // the shadow matches the terminal
    // The terminal's state as the output left it; -1 when not known.
    int at_row = -1, at_col = -1;
    int fg = -1, bg = -1;
    bool cursor_visible = false;
    int cursor_shape = -1;     // DECSCUSR value last sent
    Cursor cursor;             // the machine's cursor as last presented
    std::string notice;        // the host's notice over the notice row; empty: none
    bool graphics_set = false; // the DEC line-drawing set is selected (ESC ( 0)
    bool size_line = false;    // the too-small line is on the terminal
    std::string out;
};

Renderer &renderer() {
    static auto *r = new Renderer; // usable from exit-time code
    return *r;
}

void query_size(Renderer &r) {
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        r.term_rows = ws.ws_row;
        r.term_cols = ws.ws_col;
    } else {
        r.term_rows = 25;
        r.term_cols = 80;
    }
}

void put_utf8(std::string &out, char32_t ch) {
    uint32_t c = uint32_t(ch);
    // Never let a control character or an invalid code point reach the terminal.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        c = ' ';
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// PC colour bits are blue 1, green 2, red 4; ANSI numbers them red 1, green 2, blue 4.
int ansi_index(int pc) {
    return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2);
}

void move_to(Renderer &r, int row, int col) {
    if (r.at_row == row && r.at_col == col) return;
    r.out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
    r.at_row = row;
    r.at_col = col;
}

void set_colours(Renderer &r, int fg, int bg) {
    if (r.fg == fg && r.bg == bg) return;
    std::string sgr = "\x1b[";
    if (r.fg != fg) sgr += std::to_string((fg & 8 ? 90 : 30) + ansi_index(fg));
    if (r.fg != fg && r.bg != bg) sgr += ";";
    if (r.bg != bg) sgr += std::to_string((bg & 8 ? 100 : 40) + ansi_index(bg));
    r.out += sgr + "m";
    r.fg = fg;
    r.bg = bg;
}

// One character in the terminal's form, switching the character set only where it changes.
void put_char(Renderer &r, char32_t ch) {
    const TermCaps &caps = term_caps();
    if (caps.utf8) {
        put_utf8(r.out, ch);
        return;
    }
    bool graphics;
    char c = narrow_char(ch, caps.line_drawing, graphics);
    if (graphics != r.graphics_set) r.out += graphics ? "\x1b(0" : "\x1b(B";
    r.graphics_set = graphics;
    r.out += c;
}

void put_cell(Renderer &r, int row, int col, const Cell &c) {
    move_to(r, row, col);
    set_colours(r, c.fg & 15, c.bg & 15);
    put_char(r, c.ch);
    // At the terminal's last column the cursor stays put with a wrap pending: position unknown.
    r.at_col = col + 1 < r.term_cols ? col + 1 : -1;
    if (r.at_col < 0) r.at_row = -1;
}

// A full redraw starts from a cleared screen with nothing known about it.
void begin_full_redraw(Renderer &r, int rows, int cols) {
    query_size(r);
    r.rows = rows;
    r.cols = cols;
    r.shadow.assign(size_t(rows) * size_t(cols), Cell{});
    r.out += "\x1b[0m\x1b(B\x1b[2J";
    r.graphics_set = false;
    r.size_line = false;
    r.fg = r.bg = -1;
    r.at_row = r.at_col = -1;
    r.cursor_shape = -1;
}

int notice_row(const Renderer &r) {
    return r.notice.empty() ? -1 : std::min(r.rows, 25) - 1;
}

// White on red across the whole row, so it cannot be taken for the program's own text.
Cell notice_cell(const Renderer &r, int col) {
    unsigned char ch = size_t(col) < r.notice.size() ? r.notice[size_t(col)] : ' ';
    return Cell{ch < 0x80 ? char32_t(ch) : U'?', 15, 4};
}

// cells is null to draw the notice row alone over what the shadow holds.
void draw_cells(Renderer &r, const Cell *cells, bool full) {
    int vr = std::min(r.rows, r.term_rows), vc = std::min(r.cols, r.term_cols);
    int over = notice_row(r);
    for (int row = 0; row < vr; row++) {
        if (!cells && row != over) continue;
        size_t first = size_t(row) * size_t(r.cols);
        if (!full && row != over &&
            std::equal(cells + first, cells + first + vc, r.shadow.begin() + ptrdiff_t(first)))
            continue; // most pictures change a row or two
        for (int col = 0; col < vc; col++) {
            size_t i = first + size_t(col);
            Cell c = row == over ? notice_cell(r, col) : cells[i];
            if (!full && c == r.shadow[i]) continue;
            put_cell(r, row, col, c);
            r.shadow[i] = c;
        }
    }
}

void draw_cursor(Renderer &r, const Cursor &cursor) {
    bool inside = cursor.row >= 0 && cursor.col >= 0 &&
                  cursor.row < std::min(r.rows, r.term_rows) &&
                  cursor.col < std::min(r.cols, r.term_cols);
    bool visible = inside && cursor.shape != CursorShape::Hidden;
    if (!visible) {
        if (r.cursor_visible) r.out += "\x1b[?25l";
        r.cursor_visible = false;
        return;
    }
    move_to(r, cursor.row, cursor.col);
    int shape = cursor.shape == CursorShape::Block ? 2 : 4; // DECSCUSR steady block / underline
    if (shape != r.cursor_shape) r.out += "\x1b[" + std::to_string(shape) + " q";
    r.cursor_shape = shape;
    if (!r.cursor_visible) r.out += "\x1b[?25h";
    r.cursor_visible = true;
}

void redraw(Renderer &r, const Cell *cells, bool full, const Cursor &cursor) {
    size_t before = r.out.size();
    bool was_visible = r.cursor_visible;
    draw_cells(r, cells, full);
    if (r.out.size() != before && was_visible) { // hide the cursor while cells change
        r.out.insert(before, "\x1b[?25l");
        r.cursor_visible = false;
    }
    if (r.graphics_set) { // leave the terminal in its usual set between frames
        r.out += "\x1b(B";
        r.graphics_set = false;
    }
    draw_cursor(r, cursor);
    r.cursor = cursor;
    r.drawn = true;
    if (!r.out.empty()) terminal_write(r.out.data(), r.out.size());
}

bool too_small(const Renderer &r, int rows, int cols) {
    return r.term_rows < rows || r.term_cols < cols;
}

// The window cannot hold the grid: one centred line, drawn once per size. The shadow is let go,
// so the grid is drawn whole when the window is big enough again.
void show_size_line(Renderer &r, int rows, int cols) {
    if (r.size_line) return;
    std::string line = "TALLIVER needs a window of " + std::to_string(cols) + "x" +
                       std::to_string(rows) + "; this one is " + std::to_string(r.term_cols) + "x" +
                       std::to_string(r.term_rows) + ".";
    if (int(line.size()) > r.term_cols) line.resize(size_t(r.term_cols));
    r.out += "\x1b[0m\x1b(B\x1b[?25l\x1b[2J";
    r.out += "\x1b[" + std::to_string(r.term_rows / 2 + 1) + ";" +
             std::to_string((r.term_cols - int(line.size())) / 2 + 1) + "H" + line;
    r.fg = r.bg = -1;
    r.at_row = r.at_col = -1;
    r.graphics_set = false;
    r.cursor_visible = false;
    r.cursor_shape = -1;
    r.drawn = false;
    r.size_line = true;
}

} // namespace

void present(const Cell *cells, int rows, int cols, const Cursor &cursor) {
    Renderer &r = renderer();
    if (!terminal_started()) {
        r.drawn = false; // whatever is on the terminal later is not ours
        return;
    }
    bool full = !r.drawn || rows != r.rows || cols != r.cols;
    if (terminal_resized()) {
        full = true;
        r.size_line = false;
    }
    r.out.clear();
    if (full) query_size(r);
    if (too_small(r, rows, cols)) {
        r.cursor = cursor;
        show_size_line(r, rows, cols);
        if (!r.out.empty()) terminal_write(r.out.data(), r.out.size());
        return;
    }
    if (full) {
        begin_full_redraw(r, rows, cols);
        r.cursor_visible = false; // the terminal was started with the cursor hidden
        r.out += "\x1b[?25l";
    }
    redraw(r, cells, full, cursor);
}

void invalidate() {
    renderer().drawn = false;
}

void show_notice(const std::string &text) {
    Renderer &r = renderer();
    r.notice = text;
    if (text.empty()) { // the machine's own row comes back with the next picture
        r.drawn = false;
        return;
    }
    if (!terminal_started() || !r.drawn) return; // drawn with the first picture
    r.out.clear();
    redraw(r, nullptr, false, r.cursor);
}

} // namespace host
