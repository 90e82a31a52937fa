// The user's keyboard: raw bytes from the terminal decoded into keys. xterm-style sequences
// become cursor, editing and function keys with their modifiers; UTF-8 becomes code page 437
// bytes; a lone ESC becomes the ESC key once no further byte has followed for a short while.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace host {

enum class Key : uint8_t {
    Byte, // a character or control byte, in KeyEvent::byte (ASCII or code page 437)
    Up,
    Down,
    Right,
    Left,
    Home,
    End,
    Insert,
    Delete,
    PageUp,
    PageDown,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    BackTab, // Shift+Tab
};

enum : uint8_t { // KeyEvent::mods, as xterm encodes them (parameter - 1)
    MOD_SHIFT = 1,
    MOD_ALT = 2,
    MOD_CTRL = 4,
};

struct KeyEvent {
    Key key = Key::Byte;
    uint8_t byte = 0; // Key::Byte only; ESC is byte 27
    uint8_t mods = 0; // MOD_* bits
    bool operator==(const KeyEvent &o) const {
        return key == o.key && byte == o.byte && mods == o.mods;
    }
};

constexpr int64_t ESC_TIMEOUT_US = 50000; // a lone ESC is the ESC key after this much silence

class KeyDecoder {
  public:
    // Decode bytes that arrived at `now_us`; finished keys are queued for next().
    void feed(const uint8_t *data, size_t n, int64_t now_us);
    // Settle an unfinished sequence whose last byte is ESC_TIMEOUT_US old: a lone ESC is the
    // ESC key, ESC [ and ESC O are Alt+[ and Alt+O, anything longer is dropped.
    void expire(int64_t now_us);
    // Microseconds until expire() settles something (0: now); -1 when nothing is unfinished.
    int64_t pending_us(int64_t now_us) const;
    bool next(KeyEvent &event); // take the oldest decoded key

  private:
    enum class State : uint8_t { Ground, Esc, Csi, CsiLinux, Ss3, Utf8 };
    void step(uint8_t b);
    void ground(uint8_t b);
    void escape(uint8_t b);
    void csi(uint8_t b);
    void ss3(uint8_t b);
    void utf8(uint8_t b);
    void start_utf8(uint8_t b, uint8_t mods);
    void dispatch_csi(uint8_t final);
    void dispatch_ss3(uint8_t final);
    int param(int i, int absent) const; // i-th numeric parameter of the sequence
    void emit(Key key, uint8_t mods, uint8_t byte = 0);
    void emit_unicode(uint32_t cp, uint8_t mods);

    std::deque<KeyEvent> keys_;
    State state_ = State::Ground;
    int64_t last_byte_us_ = 0; // arrival of the last byte of an unfinished sequence
    char params_[32] = {};     // parameter bytes of a CSI or SS3 sequence
    size_t nparams_ = 0;
    bool odd_ = false;  // intermediate bytes or too many parameters: not a key
    uint32_t cp_ = 0;   // UTF-8 code point so far
    uint8_t need_ = 0;  // UTF-8 continuation bytes still to come
    uint8_t total_ = 0; // UTF-8 sequence length
    uint8_t utf8_mods_ = 0;
};

// The keyboard on standard input while the terminal is ours (terminal.h). keyboard_poll reads
// what is there without waiting (looking at most every half millisecond) and settles an
// expired ESC. keyboard_take_input reads at once; the waits call it when standard input wakes
// them, so unread keys never keep a sleep from sleeping.
void keyboard_poll();
void keyboard_take_input();
// A sleep just looked at standard input (and took what was there): keyboard_poll need not look
// again for the next half millisecond. A program that checks for a key once a packet would
// otherwise add a system call to every packet.
void keyboard_looked();
bool keyboard_next(KeyEvent &event);
int64_t keyboard_pending_us(); // as KeyDecoder::pending_us, for the keyboard

} // namespace host
