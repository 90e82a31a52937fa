// The bit-plane video memory: stamped from the cells, and followed back into the cells after
// the program moves plane bytes.
#include "platform/term_machine/video_planes.h"

#include "platform/bus/bus.h"

#include <cstring>

namespace term {
namespace {

constexpr uint32_t PLANE_BASE[3] = {0xC0000, 0xD0000, 0xE0000};
constexpr int LINES = 11;        // scan lines per cell that carry the pattern
constexpr uint8_t MARKER = 0xA5; // plane 0, scan line 0: never a fill byte

uint8_t &plane_byte(int plane, int row, int line, int col) {
    return bus::memory()[PLANE_BASE[plane] + uint32_t(row) * 2048 + uint32_t(line) * 128 +
                         uint32_t(col)];
}

// Byte `line` of plane `plane` in the pattern of cell index `id`: the marker, the index in
// two bytes, then bytes that vary with all three so that a stray copy does not match.
uint8_t pattern(int id, int plane, int line) {
    if (plane == 0 && line == 0) return MARKER;
    if (plane == 0 && line == 1) return uint8_t(id);
    if (plane == 0 && line == 2) return uint8_t(id >> 8);
    return uint8_t((id * 37 + plane * 101 + line * 59) ^ 0x3C);
}

void stamp(int row, int col) {
    int id = row * COLS + col;
    for (int p = 0; p < 3; p++)
        for (int k = 0; k < LINES; k++)
            plane_byte(p, row, k, col) = pattern(id, p, k);
}

// What the planes hold in a cell: -1 its own pattern, another index, FILLED, or UNKNOWN.
enum { OWN = -1, FILLED = -2, UNKNOWN = -3 };

int classify(int row, int col, uint8_t *fill_colour) {
    int own = row * COLS + col;
    if (plane_byte(0, row, 0, col) == MARKER) {
        int id = plane_byte(0, row, 1, col) | plane_byte(0, row, 2, col) << 8;
        if (id >= ROWS * COLS) return UNKNOWN;
        for (int p = 0; p < 3; p++)
            for (int k = 0; k < LINES; k++)
                if (plane_byte(p, row, k, col) != pattern(id, p, k)) return UNKNOWN;
        return id == own ? OWN : id;
    }
    *fill_colour = 0;
    for (int p = 0; p < 3; p++) {
        uint8_t first = plane_byte(p, row, 0, col);
        if (first != 0x00 && first != 0xFF) return UNKNOWN;
        for (int k = 1; k < LINES; k++)
            if (plane_byte(p, row, k, col) != first) return UNKNOWN;
        if (first) *fill_colour = uint8_t(*fill_colour | 1 << p);
    }
    return FILLED;
}

} // namespace

void stamp_planes() {
    for (int r = 0; r < ROWS; r++)
        for (int c = 0; c < COLS; c++)
            stamp(r, c);
}

bool follow_planes(Screen &screen) {
    static Cell before[ROWS][COLS];
    memcpy(before, screen.cells, sizeof before);
    bool changed = false;
    for (int r = 0; r < ROWS; r++) {
        for (int c = 0; c < COLS; c++) {
            uint8_t colour = 0;
            int what = classify(r, c, &colour);
            if (what == OWN) continue;
            Cell &cell = screen.cells[r][c];
            if (what == FILLED) {
                cell = Cell{};
                cell.bg = colour;
            } else if (what >= 0) {
                cell = before[what / COLS][what % COLS];
            }
            stamp(r, c);
            changed = true;
        }
    }
    if (changed) screen.damaged = true;
    return changed;
}

} // namespace term
