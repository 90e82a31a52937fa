// The terminal machine's keyboard: host keys as the machine's key bytes.
#include "platform/term_machine/term_machine.h"

namespace term {
namespace {

// A character key. The host sends Enter as CR and Ctrl+Enter as LF, Backspace as DEL and
// Ctrl+Backspace as BS; the machine gives 13, 10, 8 and 228 (its delete character) for them.
int char_byte(uint8_t ch, uint8_t mods) {
    bool ctrl = mods & host::MOD_CTRL;
    if (mods & host::MOD_ALT) return -1;
    if (ctrl && ch >= 0x40 && ch < 0x7F) ch &= 0x1F; // Ctrl+letter sent as letter + modifier
    switch (ch) {
    case 13: return ctrl ? 10 : 13;
    case 127: return ctrl ? 228 : 8;
    case 8: return 228;
    default: return ch < 128 ? ch : -1; // no keys beyond ASCII on this keyboard
    }
}

} // namespace

int key_byte(const host::KeyEvent &key) {
    using host::Key;
    bool shift = key.mods & host::MOD_SHIFT;
    switch (key.key) {
    case Key::Byte: return char_byte(key.byte, key.mods);
    case Key::Up: return 165;
    case Key::Down: return 166;
    case Key::Right: return 167;
    case Key::Left: return 168;
    case Key::Home: return 169;
    case Key::End: return 233;
    case Key::Insert: return 163;
    case Key::Delete: return 127;
    case Key::PageUp: return 229;
    case Key::PageDown: return 230;
    case Key::F1: return shift ? 215 : 149;
    case Key::F11: return shift ? 225 : 161;
    case Key::F12: return shift ? 226 : 162;
    case Key::BackTab: return 250;
    default: break;
    }
    int f = int(key.key) - int(Key::F1); // F2 .. F10
    return (shift ? 215 : 151) + f;
}

size_t key_bytes(const host::KeyEvent &key, uint8_t out[2]) {
    int b = key_byte(key);
    if (b < 0) return 0;
    out[0] = uint8_t(b);
    return 1;
}

} // namespace term
