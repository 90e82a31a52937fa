// What the directory tests read off the fake screen: a text at a place, and a listing's frame.
#pragma once

#include "tests/fakes/fake_layer.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace listing {

enum : uint8_t { TL = 201, BL = 200, TR = 187, BR = 188, HORIZ = 205, VERT = 186 };

inline uint8_t cell(int row, int col) {
    return fake::screen.ch[row][col];
}

// The screen text at (row, col) as long as `expected`.
inline std::string shown(int row, int col, const std::string &expected) {
    return fake::text_at(row, col, static_cast<int>(expected.size()));
}

// The frame of a listing: corners, both horizontal lines and both sides.
inline void expect_frame(int top, int left, int bottom, int right) {
    EXPECT_EQ(cell(top, left), TL);
    EXPECT_EQ(cell(bottom, left), BL);
    EXPECT_EQ(cell(top, right), TR);
    EXPECT_EQ(cell(bottom, right), BR);
    for (int c = left + 1; c < right; c++) {
        EXPECT_EQ(cell(top, c), HORIZ) << "column " << c;
        EXPECT_EQ(cell(bottom, c), HORIZ) << "column " << c;
    }
    for (int r = top + 1; r < bottom; r++) {
        EXPECT_EQ(cell(r, left), VERT) << "row " << r;
        EXPECT_EQ(cell(r, right), VERT) << "row " << r;
    }
}

} // namespace listing

#define EXPECT_SHOWN(row, col, text) EXPECT_EQ(listing::shown(row, col, text), text)
