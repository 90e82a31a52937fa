// The renderer: a grid of cells is diffed against a shadow of what was last sent, and only the
// changed cells go out, with one cursor move per run of changes and colours sent only when they
// change. Everything a present() produces leaves in one write.
#include "platform/host/screen.h"

#include "platform/host/terminal.h"

#include <algorithm>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace host {

char32_t cp437_to_unicode(uint8_t code) {
    static constexpr char32_t table[256] = {
        U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
        U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
        U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
        U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
        U' ',      U'!',      U'"',      U'#',      U'$',      U'%',      U'&',      U'\'',
        U'(',      U')',      U'*',      U'+',      U',',      U'-',      U'.',      U'/',
        U'0',      U'1',      U'2',      U'3',      U'4',      U'5',      U'6',      U'7',
        U'8',      U'9',      U':',      U';',      U'<',      U'=',      U'>',      U'?',
        U'@',      U'A',      U'B',      U'C',      U'D',      U'E',      U'F',      U'G',
        U'H',      U'I',      U'J',      U'K',      U'L',      U'M',      U'N',      U'O',
        U'P',      U'Q',      U'R',      U'S',      U'T',      U'U',      U'V',      U'W',
        U'X',      U'Y',      U'Z',      U'[',      U'\\',     U']',      U'^',      U'_',
        U'`',      U'a',      U'b',      U'c',      U'd',      U'e',      U'f',      U'g',
        U'h',      U'i',      U'j',      U'k',      U'l',      U'm',      U'n',      U'o',
        U'p',      U'q',      U'r',      U's',      U't',      U'u',      U'v',      U'w',
        U'x',      U'y',      U'z',      U'{',      U'|',      U'}',      U'~',      U'\u2302',
        U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
        U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
        U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
        U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
        U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
        U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
        U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
        U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
        U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
        U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
        U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
        U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
        U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
        U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
        U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
        U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
    };
    return table[code];
}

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
    int cursor_shape = -1; // DECSCUSR value last sent
    Cursor cursor;         // the machine's cursor as last presented
    std::string notice;    // the host's notice over the notice row; empty: none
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

void put_cell(Renderer &r, int row, int col, const Cell &c) {
    move_to(r, row, col);
    set_colours(r, c.fg & 15, c.bg & 15);
    put_utf8(r.out, c.ch);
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
    r.out += "\x1b[0m\x1b[2J";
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
        for (int col = 0; col < vc; col++) {
            size_t i = size_t(row) * size_t(r.cols) + size_t(col);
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
    draw_cursor(r, cursor);
    r.cursor = cursor;
    r.drawn = true;
    if (!r.out.empty()) terminal_write(r.out.data(), r.out.size());
}

} // namespace

void present(const Cell *cells, int rows, int cols, const Cursor &cursor) {
    Renderer &r = renderer();
    if (!terminal_started()) {
        r.drawn = false; // whatever is on the terminal later is not ours
        return;
    }
    bool full = !r.drawn || rows != r.rows || cols != r.cols;
    if (terminal_resized()) full = true;
    r.out.clear();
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
