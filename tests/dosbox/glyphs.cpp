// GLYPHS.COM: every character code once, light grey on black, at a fixed place on a cleared
// screen with the cursor hidden, until a key is pressed. The tests learn from it how DOSBox
// draws each code, so that they can read the DOS program's screen from screenshots.
#include "layer/dos.h"
#include "layer/machine.h"

#include "tests/dosbox/glyph_layout.h"

int main() {
    bios_regs r{};
    r.ah = 0x01; // cursor off
    r.ch = 0x20;
    int10h(r);
    for (uint16_t cell = 0; cell < 80 * 25; cell++)
        far_write16(0xB800, uint16_t(2 * cell), 0x0720);
    for (int code = 0; code < 256; code++) {
        uint16_t off = uint16_t(2 * (glyph_row(code) * 80 + glyph_col(code)));
        far_write8(0xB800, off, uint8_t(code));
        far_write8(0xB800, uint16_t(off + 1), 0x07);
    }
    far_write16(0xB800, uint16_t(2 * (marker_row * 80 + marker_col)), 0x07DB);
    dos_read_key();
    r = bios_regs{};
    r.ah = 0x01; // the normal cursor again
    r.ch = 6;
    r.cl = 7;
    int10h(r);
    return 0;
}
