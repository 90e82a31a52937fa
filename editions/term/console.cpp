// The console of the terminal edition: every byte goes one at a time to the machine's resident
// console-output routine, which hands it to the terminal; keys come from DOS. The terminal keeps
// the screen and the cursor, so the layer only tracks a column and the graphics set selection.
#include "base/clocks.h"
#include "layer/dos.h"
#include "layer/layer.h"
#include "layer/machine.h"
#include "term/term.h"

#include <cstdio>
#include <cstdlib>

const uint8_t attr_table[5] = {0x07, 0x70, 0x07, 0x70, 0x07};
const uint8_t frame_styles[3][6] = {
    {0, 0, 0, 0, 0, 0}, {218, 192, 191, 217, 196, 179}, {201, 200, 187, 188, 205, 186}};

int16_t con_column = 0;
int16_t graphics_on = 0;

// The terminal numbers its colours with red and green the other way round.
const uint8_t colour_digits[8] = {0, 1, 4, 5, 2, 3, 6, 7};

// What the graphics character set shows for each code page 437 code from 176. Bytes below 94
// (other than a space) are shown as the reverse of the glyph 32 above them.
const uint8_t graphics_map[80] = {
    0x69, 0x69, 0x69, 0x60, 0x74, 0x74, 0x74, 0x63, // 176..183
    0x63, 0x74, 0x60, 0x63, 0x64, 0x64, 0x64, 0x63, // 184..191
    0x65, 0x75, 0x73, 0x76, 0x61, 0x62, 0x76, 0x76, // 192..199
    0x65, 0x66, 0x75, 0x73, 0x76, 0x61, 0x62, 0x75, // 200..207
    0x75, 0x73, 0x73, 0x65, 0x65, 0x66, 0x66, 0x62, // 208..215
    0x62, 0x64, 0x66, 0x00, 0x50, 0x51, 0x71, 0x70, // 216..223
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, // 224..231
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, // 232..239
    0x20, 0x67, 0x20, 0x20, 0x20, 0x20, 0x6A, 0x20, // 240..247
    0x5E, 0x5E, 0x5E, 0x20, 0x20, 0x20, 0x5E, 0x20, // 248..255
};

static const char identify_request[] = "\033Z";
static const char start_settings[] = "\033z\033w\033y?\033y4\033x1\002";
static const char exit_settings[] = "\033G\033x?\033y4\033m70\033y1\033Y7 ";
static const char clear_sequence[] = "\033Y8 \033K\033H\033E";

static void esc(uint8_t code) {
    con_out(27);
    con_out(code);
}

void con_set_attr(uint8_t attr) {
    con_out(27);
    con_out('m');
    con_out(uint8_t('0' + colour_digits[attr & 7]));        // foreground
    con_out(uint8_t('0' + colour_digits[(attr >> 4) & 7])); // background
}

// The clock counts hundredths within the minute, as delay_ms reads it (core/base/clocks.cpp),
// and needs the same guard: a reading below the one before means the minute ended without a
// reading at or above the target, so the target has passed rather than lying a minute ahead.
void con_wait(int16_t centis) {
    int16_t target = int16_t(clock_centis() + centis);
    if (target >= 6000) target = int16_t(target - 6000);
    int16_t now;
    do { // let the minute roll over first
        if (dos_key_waiting()) return;
        now = clock_centis();
    } while (now > target);
    for (int16_t before = now; now < target; before = now) {
        if (dos_key_waiting()) return;
        now = clock_centis();
        if (now < before) return;
    }
}

void con_init() {
    fputs(identify_request, stdout);
    con_wait(10); // the answer arrives as keyboard input and ends the wait early
    int16_t answers = 0;
    while (dos_key_waiting())
        if (dos_read_key_checked() == 27) answers++;
    if (answers == 0) {
        fputs("Unknown Video Mode.", stderr);
        exit(9);
    }
    con_puts(start_settings);
}

void con_restore() {
    con_puts(exit_settings);
}

void con_goto(int16_t row, int16_t col) {
    esc('Y');
    con_out(uint8_t(row + 32));
    con_out(uint8_t(col + 32));
    con_column = col;
}

void con_putc(int16_t byte) {
    uint8_t c = uint8_t(byte);
    if (c >= 1 && c <= 4) {
        con_set_attr(attr_table[c]);
        return;
    }
    con_column++;
    if (c < 127) {
        if (graphics_on) {
            esc('G');
            graphics_on = 0;
        }
        con_out(c);
        if (c == 13) con_column = 0;
    } else if (c < 176) {
        con_out(' '); // no glyph for these codes
    } else {
        if (!graphics_on) {
            esc('F');
            graphics_on = 1;
        }
        uint8_t g = graphics_map[c - 176];
        if (g >= 94 || g == 32) {
            con_out(g);
        } else {
            esc('p');
            con_out(uint8_t(g + 32));
            esc('q');
        }
    }
}

void con_put_at(int16_t row, int16_t col, int16_t byte) {
    con_goto(row, col);
    con_putc(byte);
}

void con_puts(const char *text) {
    while (*text)
        con_putc(uint8_t(*text++));
}

void con_puts_stay(const char *text) {
    esc('j');
    con_puts(text);
    esc('k');
}

void con_clear_screen() {
    con_puts(clear_sequence); // row 24, erase it, then home and clear
    con_column = 0;
}

void con_clear_box(int16_t top, int16_t left, int16_t bottom, int16_t right) {
    esc('j');
    for (int16_t row = top; row <= bottom; row++) {
        if (right == 79) {
            con_goto(row, left);
            if (con_column < 79) esc('K');
        } else if (left == 0) {
            con_goto(row, right);
            esc('o');
        } else {
            con_goto(row, left);
            for (int16_t col = left; col <= right; col++)
                con_putc(' ');
        }
    }
    esc('k');
}

void con_cursor(int16_t style) {
    static const char hidden[] = "\033x5\033x4";
    static const char normal[] = "\033y5\033y4";
    static const char block[] = "\033y5\033x4";
    con_puts(style == 0 ? hidden : style == 1 ? normal : block);
}

int16_t con_getkey() {
    int16_t b = dos_read_key();
    if ((b >= 173 && b <= 185) || (b >= 237 && b <= 249)) return int16_t(b & 63); // keypad
    switch (b) {
    case 127: return 8;
    case 10: return 13;
    case 13: return 10;
    case 141: return 10;
    case 205: return 10;
    case 149: return 151; // F1, as the PC edition reports it
    case 228: return 127;
    default: return b;
    }
}
