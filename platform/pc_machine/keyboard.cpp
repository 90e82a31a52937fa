// The PC keyboard as DOS reports it: a key with a character is that byte; a key without one
// is a 0 byte followed by its scan code. Host keys are turned into those bytes and queued.
#include "platform/pc_machine/pc_machine.h"

namespace pc {
namespace {

// The unshifted character of a key of the US layout ('!' is on the 1 key).
uint8_t unshifted(uint8_t ch) {
    static constexpr char shifted[] = "!@#$%^&*()_+{}:\"~|<>?";
    static constexpr char plain[] = "1234567890-=[];'`\\,./";
    if (ch >= 'A' && ch <= 'Z') return uint8_t(ch - 'A' + 'a');
    for (int i = 0; shifted[i]; i++)
        if (uint8_t(shifted[i]) == ch) return uint8_t(plain[i]);
    return ch;
}

// Scan codes of the US layout's character keys (0 where there is no such key).
uint8_t char_scan_code(uint8_t ch) {
    static constexpr char rows[][14] = {
        "1234567890-=", // 2..13
        "qwertyuiop[]", // 16..27
        "asdfghjkl;'`", // 30..41
        "\\zxcvbnm,./", // 43..53
    };
    static constexpr uint8_t first[] = {2, 16, 30, 43};
    for (int r = 0; r < 4; r++)
        for (int i = 0; rows[r][i]; i++)
            if (uint8_t(rows[r][i]) == ch) return uint8_t(first[r] + i);
    return 0;
}

// Alt with a character key. Letters and the other character keys give their own scan code;
// the top row's digits, '-' and '=' have codes of their own (120..131), as the BIOS reports.
uint8_t alt_scan_code(uint8_t ch) {
    switch (ch) {
    case 27: return 1;   // Alt+ESC
    case 127: return 14; // Alt+Backspace
    case 9: return 165;  // Alt+Tab
    case 13: return 28;  // Alt+Enter
    default: break;
    }
    ch = unshifted(ch);
    if (ch == '-') return 130;
    if (ch == '=') return 131;
    if (ch == '0') return 129;
    if (ch >= '1' && ch <= '9') return uint8_t(120 + ch - '1');
    return char_scan_code(ch);
}

struct Scan {
    uint8_t plain, shift, ctrl, alt;
};

// Function, cursor and editing keys: scan codes with no modifier, Shift, Ctrl, Alt.
Scan special_scan_codes(host::Key key) {
    using host::Key;
    switch (key) {
    case Key::Home: return {71, 71, 119, 151};
    case Key::Up: return {72, 72, 141, 152};
    case Key::PageUp: return {73, 73, 132, 153};
    case Key::Left: return {75, 75, 115, 155};
    case Key::Right: return {77, 77, 116, 157};
    case Key::End: return {79, 79, 117, 159};
    case Key::Down: return {80, 80, 145, 160};
    case Key::PageDown: return {81, 81, 118, 161};
    case Key::Insert: return {82, 82, 146, 162};
    case Key::Delete: return {83, 83, 147, 163};
    case Key::F11: return {133, 135, 137, 139};
    case Key::F12: return {134, 136, 138, 140};
    case Key::BackTab: return {15, 15, 15, 15};
    default: break;
    }
    if (key >= Key::F1 && key <= Key::F10) {
        uint8_t i = uint8_t(int(key) - int(Key::F1));
        return {uint8_t(59 + i), uint8_t(84 + i), uint8_t(94 + i), uint8_t(104 + i)};
    }
    return {0, 0, 0, 0};
}

// A character key. The host sends Enter as CR and Ctrl+Enter as LF, Backspace as DEL and
// Ctrl+Backspace as BS; the PC gives 13, 10, 8 and 127 for them.
size_t char_bytes(uint8_t ch, uint8_t mods, uint8_t out[2]) {
    bool ctrl = mods & host::MOD_CTRL;
    if (mods & host::MOD_ALT) {
        if (ch == ' ') return out[0] = ' ', 1;
        uint8_t scan = alt_scan_code(ch);
        if (scan == 0) return 0;
        return out[0] = 0, out[1] = scan, 2;
    }
    if (ctrl && ch >= 0x40 && ch < 0x7F) ch &= 0x1F; // Ctrl+letter sent as letter + modifier
    switch (ch) {
    case 13: return out[0] = ctrl ? 10 : 13, 1;
    case 10: return out[0] = 10, 1;
    case 127: return out[0] = ctrl ? 127 : 8, 1;
    case 8: return out[0] = 127, 1;
    case 0: return out[0] = 0, out[1] = 3, 2; // Ctrl+@: no character, scan code of the 2 key
    default: return out[0] = ch, 1;
    }
}

} // namespace

size_t pc_key_bytes(const host::KeyEvent &key, uint8_t out[2]) {
    if (key.key == host::Key::Byte) return char_bytes(key.byte, key.mods, out);
    Scan s = special_scan_codes(key.key);
    uint8_t code = (key.mods & host::MOD_ALT)     ? s.alt
                   : (key.mods & host::MOD_CTRL)  ? s.ctrl
                   : (key.mods & host::MOD_SHIFT) ? s.shift
                                                  : s.plain;
    if (code == 0) return 0;
    return out[0] = 0, out[1] = code, 2;
}

host::KeyQueue &keyboard() {
    static auto *queue = new host::KeyQueue(pc_key_bytes);
    return *queue;
}

} // namespace pc
