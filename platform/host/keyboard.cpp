// Decoder of what a terminal sends for keys. Bytes go through a small state machine; each
// recognised sequence is one case. CSI and SS3 sequences that are not keys (replies, keys
// this program does not know) are swallowed whole, never passed on as text.
#include "platform/host/keyboard.h"

#include "platform/host/cp437.h"
#include "platform/host/terminal.h"
#include "platform/host/wait.h"

#include <algorithm>
#include <poll.h>
#include <unistd.h>

namespace host {

void KeyDecoder::feed(const uint8_t *data, size_t n, int64_t now_us) {
    // An ESC left alone for the timeout was the ESC key, also when nobody looked in between
    // (the program was busy on its line) and the next key is already here.
    expire(now_us);
    for (size_t i = 0; i < n; i++)
        step(data[i]);
    last_byte_us_ = now_us;
}

void KeyDecoder::expire(int64_t now_us) {
    if (state_ == State::Ground || now_us - last_byte_us_ < ESC_TIMEOUT_US) return;
    bool bare = nparams_ == 0 && !odd_;
    if (state_ == State::Esc)
        emit(Key::Byte, 0, 27);
    else if (state_ == State::Csi && bare)
        emit(Key::Byte, MOD_ALT, '[');
    else if (state_ == State::Ss3 && bare)
        emit(Key::Byte, MOD_ALT, 'O');
    state_ = State::Ground;
}

int64_t KeyDecoder::pending_us(int64_t now_us) const {
    if (state_ == State::Ground) return -1;
    return std::max<int64_t>(0, last_byte_us_ + ESC_TIMEOUT_US - now_us);
}

bool KeyDecoder::next(KeyEvent &event) {
    if (keys_.empty()) return false;
    event = keys_.front();
    keys_.pop_front();
    return true;
}

void KeyDecoder::emit(Key key, uint8_t mods, uint8_t byte) {
    keys_.push_back(KeyEvent{key, byte, mods});
}

void KeyDecoder::emit_unicode(uint32_t cp, uint8_t mods) {
    int b = unicode_to_cp437(cp);
    if (b >= 0) emit(Key::Byte, mods, uint8_t(b));
}

void KeyDecoder::step(uint8_t b) {
    switch (state_) {
    case State::Ground: ground(b); break;
    case State::Esc: escape(b); break;
    case State::Csi: csi(b); break;
    case State::Ss3: ss3(b); break;
    case State::CsiLinux: // ESC [ [ A..E: F1..F5 of the Linux console
        state_ = State::Ground;
        if (b >= 'A' && b <= 'E') emit(Key(int(Key::F1) + (b - 'A')), 0);
        break;
    case State::Utf8: utf8(b); break;
    }
}

void KeyDecoder::ground(uint8_t b) {
    if (b == 27) {
        state_ = State::Esc;
    } else if (b < 0x80) {
        emit(Key::Byte, 0, b);
    } else {
        start_utf8(b, 0);
    }
}

void KeyDecoder::escape(uint8_t b) {
    nparams_ = 0;
    odd_ = false;
    switch (b) {
    case '[': state_ = State::Csi; break;
    case 'O': state_ = State::Ss3; break;
    case 27: // ESC ESC: the first one was the key itself
        emit(Key::Byte, 0, 27);
        state_ = State::Esc;
        break;
    default:
        state_ = State::Ground;
        if (b < 0x80)
            emit(Key::Byte, MOD_ALT, b); // Alt+key sends ESC and the key
        else
            start_utf8(b, MOD_ALT);
    }
}

void KeyDecoder::start_utf8(uint8_t b, uint8_t mods) {
    state_ = State::Ground;
    if (b >= 0xC2 && b <= 0xDF) {
        cp_ = b & 0x1F, need_ = total_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        cp_ = b & 0x0F, need_ = total_ = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
        cp_ = b & 0x07, need_ = total_ = 3;
    } else {
        return; // a stray continuation byte or an invalid lead byte
    }
    utf8_mods_ = mods;
    state_ = State::Utf8;
}

void KeyDecoder::utf8(uint8_t b) {
    if ((b & 0xC0) != 0x80) { // cut short: drop what was gathered, take the byte afresh
        state_ = State::Ground;
        ground(b);
        return;
    }
    cp_ = (cp_ << 6) | (b & 0x3F);
    if (--need_ > 0) return;
    state_ = State::Ground;
    static constexpr uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
    bool valid = cp_ >= least[total_] && cp_ <= 0x10FFFF && (cp_ < 0xD800 || cp_ > 0xDFFF);
    if (valid && cp_ >= 0xA0) emit_unicode(cp_, utf8_mods_); // C1 controls are not keys
}

void KeyDecoder::csi(uint8_t b) {
    if (b == '[' && nparams_ == 0 && !odd_) {
        state_ = State::CsiLinux;
    } else if (b >= 0x30 && b <= 0x3F) { // parameter bytes
        if (nparams_ < sizeof params_)
            params_[nparams_++] = char(b);
        else
            odd_ = true;
    } else if (b >= 0x20 && b <= 0x2F) { // intermediate bytes: no key has them
        odd_ = true;
    } else if (b >= 0x40 && b <= 0x7E) {
        state_ = State::Ground;
        if (!odd_) dispatch_csi(b);
    } else if (b == 27) {
        state_ = State::Esc; // the sequence was cut short; drop it
    } else {
        state_ = State::Ground;
        ground(b);
    }
}

void KeyDecoder::ss3(uint8_t b) {
    if (b >= 0x30 && b <= 0x3F) { // modifier parameter of some terminals: ESC O 5 P
        if (nparams_ < sizeof params_)
            params_[nparams_++] = char(b);
        else
            odd_ = true;
    } else if (b >= 0x40 && b <= 0x7E) {
        state_ = State::Ground;
        if (!odd_) dispatch_ss3(b);
    } else if (b == 27) {
        state_ = State::Esc;
    } else {
        state_ = State::Ground;
        ground(b);
    }
}

// The i-th ';'-separated parameter; `absent` when missing or empty, -1 when not a number.
int KeyDecoder::param(int i, int absent) const {
    size_t pos = 0;
    for (int k = 0; k < i; k++) {
        while (pos < nparams_ && params_[pos] != ';')
            pos++;
        if (pos == nparams_) return absent;
        pos++;
    }
    if (pos == nparams_ || params_[pos] == ';') return absent;
    int value = 0;
    for (; pos < nparams_ && params_[pos] != ';'; pos++) {
        char c = params_[pos];
        if (c < '0' || c > '9' || value > 100000) return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

namespace {

// xterm's modifier parameter: 1 + (Shift 1 | Alt 2 | Ctrl 4); Meta (8) counts as Alt.
uint8_t mods_from(int p) {
    if (p < 2) return 0;
    p -= 1;
    return uint8_t((p & 7) | ((p & 8) ? MOD_ALT : 0));
}

// Keys with a letter as their final byte, in CSI and SS3 alike.
bool letter_key(uint8_t final, Key &key) {
    switch (final) {
    case 'A': key = Key::Up; return true;
    case 'B': key = Key::Down; return true;
    case 'C': key = Key::Right; return true;
    case 'D': key = Key::Left; return true;
    case 'H': key = Key::Home; return true;
    case 'F': key = Key::End; return true;
    case 'P': key = Key::F1; return true;
    case 'Q': key = Key::F2; return true;
    case 'R': key = Key::F3; return true;
    case 'S': key = Key::F4; return true;
    default: return false;
    }
}

// Keys of the form CSI number ~ (VT220 and xterm), rxvt's ^ $ @ finals included.
bool tilde_key(int number, Key &key) {
    switch (number) {
    case 1:
    case 7: key = Key::Home; return true;
    case 2: key = Key::Insert; return true;
    case 3: key = Key::Delete; return true;
    case 4:
    case 8: key = Key::End; return true;
    case 5: key = Key::PageUp; return true;
    case 6: key = Key::PageDown; return true;
    case 11: key = Key::F1; return true;
    case 12: key = Key::F2; return true;
    case 13: key = Key::F3; return true;
    case 14: key = Key::F4; return true;
    case 15: key = Key::F5; return true;
    case 17: key = Key::F6; return true;
    case 18: key = Key::F7; return true;
    case 19: key = Key::F8; return true;
    case 20: key = Key::F9; return true;
    case 21: key = Key::F10; return true;
    case 23: key = Key::F11; return true;
    case 24: key = Key::F12; return true;
    default: return false;
    }
}

} // namespace

void KeyDecoder::dispatch_csi(uint8_t final) {
    if (nparams_ > 0 && params_[0] >= '<') return; // private replies (CSI ? ..., CSI > ...)
    Key key;
    uint8_t mods = mods_from(param(1, 1));
    switch (final) {
    case '~':
    case '^': // rxvt: Ctrl
    case '$': // rxvt: Shift
    case '@': // rxvt: Ctrl+Shift
        if (final == '^') mods |= MOD_CTRL;
        if (final == '$') mods |= MOD_SHIFT;
        if (final == '@') mods |= MOD_CTRL | MOD_SHIFT;
        if (final == '~' && param(0, 0) == 27) { // xterm modifyOtherKeys: CSI 27 ; mods ; code ~
            int code = param(2, -1);
            if (code > 0) emit_unicode(uint32_t(code), mods);
        } else if (tilde_key(param(0, 0), key)) {
            emit(key, mods);
        }
        break;
    case 'u': { // CSI code ; mods u
        int code = param(0, -1);
        if (code > 0) emit_unicode(uint32_t(code), mods);
        break;
    }
    case 'Z': emit(Key::BackTab, mods); break;
    case 'a':
    case 'b':
    case 'c':
    case 'd': // rxvt: Shift+arrows
        letter_key(uint8_t(final - 'a' + 'A'), key);
        emit(key, MOD_SHIFT);
        break;
    default:
        // Modified keys send 1 first: CSI 12;40R is a cursor position reply, not Ctrl+F3.
        if (param(0, 1) == 1 && letter_key(final, key)) emit(key, mods);
        break; // anything else (focus reports, other replies) is not a key
    }
}

void KeyDecoder::dispatch_ss3(uint8_t final) {
    Key key;
    uint8_t mods = mods_from(param(0, 1));
    static constexpr char keypad[] = "*+,-./0123456789"; // ESC O j .. ESC O y
    if (letter_key(final, key)) {
        emit(key, mods);
    } else if (final >= 'a' && final <= 'd') { // rxvt: Ctrl+arrows
        letter_key(uint8_t(final - 'a' + 'A'), key);
        emit(key, MOD_CTRL);
    } else if (final == 'M') {
        emit(Key::Byte, mods, 13); // keypad Enter
    } else if (final == 'X') {
        emit(Key::Byte, mods, '=');
    } else if (final >= 'j' && final <= 'y') {
        emit(Key::Byte, mods, uint8_t(keypad[final - 'j']));
    }
}

namespace {

KeyDecoder &keyboard() {
    static auto *decoder = new KeyDecoder; // usable from exit-time code
    return *decoder;
}

} // namespace

void keyboard_take_input() {
    if (!terminal_started()) return;
    uint8_t buf[256];
    for (;;) { // raw mode has VMIN 0: read() returns at once when nothing is there
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) break;
        keyboard().feed(buf, size_t(n), now_us());
        if (size_t(n) < sizeof buf) break;
    }
}

// Programs test for a key in tight loops. The waits take keys as soon as they arrive, so
// between sleeps a look at stdin every half millisecond is soon enough and costs no CPU.
namespace {
constexpr int64_t RECHECK_US = 500;
int64_t last_look = -RECHECK_US; // when stdin was last looked at
} // namespace

void keyboard_looked() {
    last_look = now_us();
}

void keyboard_poll() {
    int64_t now = now_us();
    if (now - last_look >= RECHECK_US) {
        last_look = now;
        keyboard_take_input();
    }
    keyboard().expire(now_us());
}

bool keyboard_next(KeyEvent &event) {
    return keyboard().next(event);
}

int64_t keyboard_pending_us() {
    return keyboard().pending_us(now_us());
}

} // namespace host
