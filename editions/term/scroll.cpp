// Scrolling a character rectangle in the machine's colour video memory: three bit planes, each
// character row a 2048-byte band of 128-byte scan lines with one byte per character column. The
// terminal is not involved, so its cursor and the console's tracked state stay as they are.
#include "layer/layer.h"
#include "layer/machine.h"
#include "term/term.h"

const uint16_t plane_segments[3] = {0xC000, 0xD000, 0xE000};

enum : uint16_t {
    ROW_BYTES = 2048, // one character row in a plane
    LINE_BYTES = 128, // one scan line
    CHAR_LINES = 11,  // scan lines of a character that are moved; the rest stay
};

// The working values of one call, rebuilt every time.
static struct {
    char marker[6];      // "SCROLL"
    uint8_t top;         // clipped top row
    uint8_t bottom;      // clipped bottom row
    uint8_t left;        // clipped left column
    uint8_t width;       // columns, 1..80
    int16_t lines;       // rows to move by, 1..height
    uint8_t height;      // rows, 1..25
    uint8_t fill_colour; // background of the normal attribute; bit n fills plane n
} scroll_state = {{'S', 'C', 'R', 'O', 'L', 'L'}, 0, 0, 0, 0, 0, 0, 0};

static void copy_row(uint8_t from, uint8_t to) {
    for (uint16_t seg : plane_segments) {
        for (uint16_t k = 0; k < CHAR_LINES; k++) {
            uint16_t src = uint16_t(from * ROW_BYTES + k * LINE_BYTES + scroll_state.left);
            uint16_t dst = uint16_t(to * ROW_BYTES + k * LINE_BYTES + scroll_state.left);
            for (uint16_t c = 0; c < scroll_state.width; c++)
                far_write8(seg, uint16_t(dst + c), far_read8(seg, uint16_t(src + c)));
        }
    }
}

static void fill_row(uint8_t row) {
    for (int p = 0; p < 3; p++) {
        uint8_t fill = (scroll_state.fill_colour >> p) & 1 ? 0xFF : 0x00;
        for (uint16_t k = 0; k < CHAR_LINES; k++) {
            uint16_t dst = uint16_t(row * ROW_BYTES + k * LINE_BYTES + scroll_state.left);
            for (uint16_t c = 0; c < scroll_state.width; c++)
                far_write8(plane_segments[p], uint16_t(dst + c), fill);
        }
    }
}

// Clip to the screen with unsigned byte comparisons, in the order that keeps top <= bottom and
// left <= right whatever the caller passed.
static void clip(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t lines) {
    uint8_t b = uint8_t(bottom), t = uint8_t(top), r = uint8_t(right), l = uint8_t(left);
    if (b > 24) b = 24;
    if (t > b) t = b;
    if (r > 79) r = 79;
    if (l > r) l = r;
    scroll_state.top = t;
    scroll_state.bottom = b;
    scroll_state.left = l;
    scroll_state.width = uint8_t(r - l + 1);
    scroll_state.height = uint8_t(b - t + 1);
    int32_t n = lines < 0 ? -int32_t(lines) : lines;
    if (n == 0 || n > scroll_state.height) n = scroll_state.height;
    scroll_state.lines = int16_t(n);
}

void con_scroll_box(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t lines) {
    scroll_state.fill_colour = uint8_t(attr_table[2] >> 4);
    io_out(VIDEO_CONTROL_PORT, 0x78);
    clip(top, left, bottom, right, lines);
    int moves = scroll_state.height - scroll_state.lines;
    if (lines >= 0) { // up: freed rows at the bottom
        uint8_t dst = scroll_state.top;
        for (int i = 0; i < moves; i++, dst++)
            copy_row(uint8_t(dst + scroll_state.lines), dst);
        for (int i = 0; i < scroll_state.lines; i++, dst++)
            fill_row(dst);
    } else { // down: freed rows at the top
        uint8_t dst = scroll_state.bottom;
        for (int i = 0; i < moves; i++, dst--)
            copy_row(uint8_t(dst - scroll_state.lines), dst);
        for (int i = 0; i < scroll_state.lines; i++, dst--)
            fill_row(dst);
    }
}
