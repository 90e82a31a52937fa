// The colour video memory of the terminal machine: three bit planes at C000:0000, D000:0000
// and E000:0000 of the bus memory, each character cell an 11-scan-line column byte in each plane.
//
// The cell screen is the truth; the planes carry, for every cell, an identity pattern: 33 bytes
// (11 scan lines in 3 planes) naming the cell's own index. A program that moves plane bytes in
// whole character cells (the console's scroll does, and announces it by writing the video
// control port first) leaves, in each cell, either the pattern of the cell it came from or a
// solid fill (each plane's 11 bytes all 0x00 or all 0xFF). follow() reads the planes back: a
// cell holding another cell's pattern takes that cell's contents as they were before, a filled
// cell becomes a blank whose background is the fill's colour (bit n from plane n), and anything
// else leaves the cell as it is. Then every cell gets its own pattern again. Scan lines 11 to 15
// are never written.
#pragma once

#include "platform/term_machine/term_screen.h"

namespace term {

void stamp_planes();                // write every cell's own pattern into the planes
bool follow_planes(Screen &screen); // rebuild the cells from the planes; true when any changed

} // namespace term
