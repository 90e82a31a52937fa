#include "tests/fakes/fake_layer.h"

#include "layer/layer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

const uint8_t attr_table[5] = {0x07, 0x70, 0x07, 0x70, 0x07};
const uint8_t frame_styles[3][6] = {
    {0, 0, 0, 0, 0, 0}, {218, 192, 191, 217, 196, 179}, {201, 200, 187, 188, 205, 186}};
const uint32_t speed_table[] = {1200, 2400, 4800, 9600, 12800, 19200, 38400, 57600, 115200};
const int16_t speed_count = 9;

namespace fake {

Screen screen;
Port port;
std::function<void()> on_empty_keyboard;
static std::deque<int> keys;

void reset() {
    memset(screen.ch, ' ', sizeof screen.ch);
    memset(screen.attr, 0x07, sizeof screen.attr);
    screen.row = screen.col = screen.vrow = screen.vcol = 0;
    screen.cursor_style = 1;
    screen.cur_attr = 0x07;
    keys.clear();
    on_empty_keyboard = nullptr;
    port = Port{};
}

std::string row_text(int row) {
    return std::string(reinterpret_cast<char *>(screen.ch[row]), 80);
}

std::string text_at(int row, int col, int len) {
    return row_text(row).substr(col, len);
}

void push_key(int code) {
    keys.push_back(code);
}
void push_keys(const std::string &text) {
    for (unsigned char c : text)
        keys.push_back(c);
}
bool keys_waiting() {
    return !keys.empty();
}

static void scroll_whole() {
    memmove(screen.ch[0], screen.ch[1], 24 * 80);
    memmove(screen.attr[0], screen.attr[1], 24 * 80);
    memset(screen.ch[24], ' ', 80);
    memset(screen.attr[24], 0x07, 80);
}

// BIOS teletype at the visible cursor, keeping each cell's attribute.
static void teletype(uint8_t c) {
    switch (c) {
    case 7: return;
    case 8:
        if (screen.vcol > 0) screen.vcol--;
        return;
    case 10:
        if (screen.vrow < 24)
            screen.vrow++;
        else
            scroll_whole();
        return;
    case 13: screen.vcol = 0; return;
    default:
        screen.ch[screen.vrow][screen.vcol] = c;
        if (++screen.vcol >= 80) {
            screen.vcol = 0;
            if (screen.vrow < 24)
                screen.vrow++;
            else
                scroll_whole();
        }
    }
}

static ssize_t stdout_write(void *, const char *buf, size_t n) {
    for (size_t i = 0; i < n; i++) {
        // The C library turns "\n" into LF; DOS text output makes it CR LF.
        if (buf[i] == '\n') teletype(13);
        teletype(static_cast<uint8_t>(buf[i]));
    }
    return static_cast<ssize_t>(n);
}

void capture_stdout() {
    static FILE *f = [] {
        cookie_io_functions_t io{};
        io.write = stdout_write;
        FILE *s = fopencookie(nullptr, "w", io);
        setvbuf(s, nullptr, _IONBF, 0);
        return s;
    }();
    stdout = f;
}

static void put_raw(uint8_t b) {
    if (b >= 1 && b <= 4) {
        screen.cur_attr = attr_table[b];
    } else if (b == 8) {
        if (screen.col > 0) screen.col--;
    } else if (b == 9) {
        screen.col = (screen.col + 8) & ~7;
    } else if (b == 10) {
        if (screen.row < 24)
            screen.row++;
        else
            scroll_whole();
    } else if (b == 13) {
        screen.col = 0;
    } else if (b >= 32) {
        if (screen.col <= 79 && screen.row >= 0 && screen.row <= 24 && screen.col >= 0) {
            screen.ch[screen.row][screen.col] = b;
            screen.attr[screen.row][screen.col] = screen.cur_attr;
        }
        screen.col++;
    }
}

static void sync_visible() {
    screen.vrow = screen.row;
    screen.vcol = screen.col;
}

} // namespace fake

using fake::screen;

void con_init() {
    screen.cur_attr = attr_table[2];
}
void con_restore() {
    screen.cur_attr = 0x07;
}
void con_goto(int16_t row, int16_t col) {
    screen.row = row;
    screen.col = col;
    fake::sync_visible();
}
void con_putc(int16_t byte) {
    fake::put_raw(static_cast<uint8_t>(byte));
    fake::sync_visible();
}
void con_puts(const char *text) {
    for (const char *p = text; *p; p++)
        fake::put_raw(static_cast<uint8_t>(*p));
    fake::sync_visible();
}
void con_puts_stay(const char *text) {
    int r = screen.vrow, c = screen.vcol;
    for (const char *p = text; *p; p++)
        fake::put_raw(static_cast<uint8_t>(*p));
    screen.row = r;
    screen.col = c;
}
void con_clear_box(int16_t top, int16_t left, int16_t bottom, int16_t right) {
    for (int r = top; r <= bottom && r <= 24; r++)
        for (int c = left; c <= right && c <= 79; c++) {
            screen.ch[r][c] = ' ';
            screen.attr[r][c] = screen.cur_attr;
        }
}
void con_clear_screen() {
    con_clear_box(0, 0, 24, 79);
    con_goto(0, 0);
}
void con_scroll_box(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t lines) {
    int h = bottom - top + 1;
    int n = lines < 0 ? -lines : lines;
    if (n == 0 || n > h) n = h;
    auto copy_row = [&](int to, int from) {
        for (int c = left; c <= right; c++) {
            screen.ch[to][c] = screen.ch[from][c];
            screen.attr[to][c] = screen.attr[from][c];
        }
    };
    auto blank_row = [&](int r) {
        for (int c = left; c <= right; c++) {
            screen.ch[r][c] = ' ';
            screen.attr[r][c] = attr_table[2];
        }
    };
    if (lines >= 0) {
        for (int r = top; r + n <= bottom; r++)
            copy_row(r, r + n);
        for (int r = bottom - n + 1; r <= bottom; r++)
            blank_row(r);
    } else {
        for (int r = bottom; r - n >= top; r--)
            copy_row(r, r - n);
        for (int r = top; r < top + n; r++)
            blank_row(r);
    }
}
void con_cursor(int16_t style) {
    screen.cursor_style = style;
}
int16_t con_getkey() {
    if (fake::keys.empty() && fake::on_empty_keyboard) fake::on_empty_keyboard();
    if (fake::keys.empty()) {
        ADD_FAILURE() << "con_getkey with an empty keyboard";
        throw std::runtime_error("keyboard empty");
    }
    int k = fake::keys.front();
    fake::keys.pop_front();
    return static_cast<int16_t>(k);
}

// The DOS console stand-in reads the same queue.
namespace dosdev {
bool key_waiting() {
    return !fake::keys.empty();
}
uint8_t key_read() {
    return static_cast<uint8_t>(con_getkey());
}
void console_write(const char *data, size_t n) {
    fake::stdout_write(nullptr, data, n);
}
void idle() {}
} // namespace dosdev

using fake::port;

void port_setup() {}
void port_release() {}
void port_open() {
    port.opens++;
    port.loopback = false;
}
void port_loopback(int16_t on) {
    if (on == 1) port.loopback = true;
    if (on == 0) port.loopback = false;
}
int16_t port_count() {
    return static_cast<int16_t>(port.count);
}
void port_put(int16_t byte) {
    uint8_t b = static_cast<uint8_t>(byte);
    port.tx.push_back(b);
    if (port.loopback)
        port.rx.push_back(b);
    else if (port.on_tx)
        port.on_tx(b);
}
int16_t port_status() {
    port.status_calls++;
    if (port.on_poll) port.on_poll();
    if (port.rx.empty()) return 0;
    if (port.rx.front() & 0x100) {
        port.rx.front() &= 0xFF;
        return -1;
    }
    return 1;
}
static int16_t take() {
    int b = port.rx.front() & 0xFF;
    port.rx.pop_front();
    return static_cast<int16_t>(b);
}
void port_quick_silence(int16_t on) {
    port.quick_silence = on != 0;
}
int16_t port_get() {
    long limit = port.quick_silence ? port.poll_limit / 8 : port.poll_limit;
    for (long i = 0; i < limit; i++)
        if (port_status() > 0) return take();
    return -1;
}
int16_t port_get_wait() {
    for (long i = 0; i < 100000000; i++)
        if (port_status() > 0) return take();
    ADD_FAILURE() << "port_get_wait on a silent line";
    throw std::runtime_error("port_get_wait silent");
}
int16_t port_read_block(int16_t count, uint8_t *buffer) {
    long full = port.quick_silence ? port.block_silence / 8 : port.block_silence;
    long silence = full;
    int16_t stored = 0;
    while (stored < count) {
        if (port.on_poll) port.on_poll();
        if (!port.rx.empty() && port.block_errors && (port.rx.front() & 0x100)) {
            port.rx.front() &= 0xFF; // the error indication is cleared; the byte stays
            return -2;
        }
        if (!port.rx.empty()) {
            buffer[stored++] = static_cast<uint8_t>(port.rx.front() & 0xFF);
            port.rx.pop_front();
            silence = full;
        } else if (--silence == 0) {
            return 1;
        }
    }
    return 0;
}
