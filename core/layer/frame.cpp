// The frame algorithm, the same in both editions; it draws only through con_goto, con_putc and
// con_puts, so each edition's clipping at the right edge applies.
#include "layer/layer.h"

#include <cstring>

// Draws the four corners first, then the edges between them; a box one row or column thick gets no
// corners and becomes a plain line, and any style but 2 is drawn single.
void con_frame(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t style) {
    const uint8_t *ch = frame_styles[style == 2 ? 2 : 1];
    int16_t corners = 0;
    if (top != bottom && left != right) {
        con_goto(top, left);
        con_putc(ch[0]);
        con_goto(bottom, left);
        con_putc(ch[1]);
        con_goto(top, right);
        con_putc(ch[2]);
        con_goto(bottom, right);
        con_putc(ch[3]);
        corners = 1;
    }
    if (left != right) {
        char run[256];
        // Columns 0 to 79 give 78 with corners, 80 for a one-row line, which is then written twice
        // in place.
        int16_t n = static_cast<int16_t>(right - left + 1 - 2 * corners);
        if (n < 0) n = 0;
        // Leaves the last byte of run for the terminating NUL.
        if (n > 255) n = 255;
        memset(run, ch[4], static_cast<size_t>(n));
        run[n] = 0;
        con_goto(top, static_cast<int16_t>(left + corners));
        con_puts(run);
        con_goto(bottom, static_cast<int16_t>(left + corners));
        con_puts(run);
    }
    if (top != bottom) {
        // Skips the corner rows, so rows 0 to 24 get sides on 1 to 23.
        for (int16_t r = static_cast<int16_t>(top + corners); r <= bottom - corners; r++) {
            con_goto(r, left);
            con_putc(ch[5]);
            con_goto(r, right);
            con_putc(ch[5]);
        }
    }
    con_goto(static_cast<int16_t>(top + 1), static_cast<int16_t>(left + 2));
}
