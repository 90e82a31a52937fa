// What the user's terminal can show, decided once from the locale and TERM: whether it takes
// UTF-8, whether it has the DEC line-drawing set, whether it has an alternate screen. The
// renderer writes UTF-8 only in a UTF-8 locale; otherwise every byte it sends is 7-bit ASCII.
#pragma once

namespace host {

struct TermCaps {
    bool utf8;         // the locale's character set is UTF-8
    bool line_drawing; // ESC ( 0 selects the DEC special graphics set
    bool alt_screen;   // CSI ? 1049 h / l switch to and from an alternate screen
};

// From LC_ALL, LC_CTYPE, LANG and TERM as they are now (not cached).
TermCaps detect_term_caps();
// The caps of this run: detected at the first call, kept after.
const TermCaps &term_caps();
void set_term_caps_for_test(const TermCaps &caps);

// A character in 7-bit form for a terminal without UTF-8: `ch` when it is printable ASCII; for
// box drawing, shades and a few symbols the DEC special graphics byte (graphics = true) when
// `line_drawing`, else an ASCII look-alike (- = | + #); '?' for anything else.
char narrow_char(char32_t ch, bool line_drawing, bool &graphics);

} // namespace host
