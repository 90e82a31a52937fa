// Host keys as the PC's DOS console bytes ("F1 -> 0 59"), and the console device on a real
// pseudo-terminal: typed bytes through the decoder into the queue, output through the teletype.
#include "layer/machine.h"
#include "platform/dos_posix/console_device.h"
#include "platform/host/keyboard.h"
#include "platform/host/terminal.h"
#include "platform/host/wait.h"
#include "platform/pc_machine/pc_machine.h"
#include "tests/platform/host/pty_term.h"
#include "tests/platform/host/sim_clock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

using host::Key;
using host::KeyEvent;

std::string bytes_of(const KeyEvent &key) {
    uint8_t out[2];
    size_t n = pc::pc_key_bytes(key, out);
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += (i ? " " : "") + std::to_string(out[i]);
    return s;
}

KeyEvent byte(uint8_t b, uint8_t mods = 0) {
    return KeyEvent{Key::Byte, b, mods};
}
KeyEvent key(Key k, uint8_t mods = 0) {
    return KeyEvent{k, 0, mods};
}

constexpr uint8_t S = host::MOD_SHIFT, A = host::MOD_ALT, C = host::MOD_CTRL;

struct Case {
    KeyEvent key;
    const char *bytes;
};

TEST(PcKeys, CharacterKeys) {
    const Case cases[] = {
        {byte('a'), "97"},     {byte('Z'), "90"},     {byte(' '), "32"},
        {byte(13), "13"},    // Enter
        {byte(10), "10"},    // Ctrl+Enter as most terminals send it
        {byte(13, C), "10"}, // Ctrl+Enter as a modified key
        {byte(127), "8"},    // Backspace
        {byte(8), "127"},    // Ctrl+Backspace
        {byte(127, C), "127"}, {byte(27), "27"},      {byte(3), "3"}, // Ctrl+C is a byte
        {byte(1), "1"},        {byte(26), "26"},      {byte('a', C), "1"},
        {byte('Z', C), "26"},  {byte(9), "9"},        {byte(0x82), "130"}, // é
        {byte(0), "0 3"},      {byte('@', C), "0 3"},                      // Ctrl+@
    };
    for (const Case &c : cases)
        EXPECT_EQ(bytes_of(c.key), c.bytes) << int(c.key.byte) << " mods " << int(c.key.mods);
}

TEST(PcKeys, AltKeysGiveZeroAndTheScanCode) {
    const Case cases[] = {
        {byte('x', A), "0 45"},  {byte('X', A), "0 45"},  {byte('a', A), "0 30"},
        {byte('q', A), "0 16"},  {byte('z', A), "0 44"},  {byte('m', A), "0 50"},
        {byte('1', A), "0 120"}, {byte('9', A), "0 128"}, {byte('0', A), "0 129"},
        {byte('!', A), "0 120"}, {byte('-', A), "0 130"}, {byte('=', A), "0 131"},
        {byte('[', A), "0 26"},  {byte(';', A), "0 39"},  {byte('/', A), "0 53"},
        {byte(27, A), "0 1"},    {byte(127, A), "0 14"},  {byte(13, A), "0 28"},
        {byte(' ', A), "32"},    {byte(0x82, A), ""}, // no PC key for Alt+é
    };
    for (const Case &c : cases)
        EXPECT_EQ(bytes_of(c.key), c.bytes) << c.key.byte;
}

TEST(PcKeys, FunctionCursorAndEditingKeys) {
    const Case cases[] = {
        {key(Key::F1), "0 59"},           {key(Key::F10), "0 68"},
        {key(Key::F11), "0 133"},         {key(Key::F12), "0 134"},
        {key(Key::F1, S), "0 84"},        {key(Key::F10, S), "0 93"},
        {key(Key::F11, S), "0 135"},      {key(Key::F12, S), "0 136"},
        {key(Key::F1, C), "0 94"},        {key(Key::F1, A), "0 104"},
        {key(Key::Home), "0 71"},         {key(Key::Up), "0 72"},
        {key(Key::PageUp), "0 73"},       {key(Key::Left), "0 75"},
        {key(Key::Right), "0 77"},        {key(Key::End), "0 79"},
        {key(Key::Down), "0 80"},         {key(Key::PageDown), "0 81"},
        {key(Key::Insert), "0 82"},       {key(Key::Delete), "0 83"},
        {key(Key::BackTab), "0 15"},      {key(Key::Left, C), "0 115"},
        {key(Key::Right, C), "0 116"},    {key(Key::End, C), "0 117"},
        {key(Key::PageDown, C), "0 118"}, {key(Key::Home, C), "0 119"},
        {key(Key::PageUp, C), "0 132"},   {key(Key::Up, S), "0 72"}, // Shift changes no grey key
        {key(Key::Left, A), "0 155"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bytes_of(c.key), c.bytes) << int(c.key.key) << " mods " << int(c.key.mods);
}

class PcConsole : public ::testing::Test {
  protected:
    void SetUp() override { pc::video_init(); }
    void TearDown() override {
        term.with_terminal([] { host::terminal_restore(); });
    }
    testpty::PtyTerm term{25, 80};
};

// Typed bytes become queued DOS bytes: an xterm sequence, a lone ESC after its timeout.
TEST_F(PcConsole, TypedKeysReachTheQueue) {
    std::string got;
    alarm(20); // a key wait that never ends fails the test instead of hanging it
    term.with_terminal([&] {
        bios_regs r{};
        r.ah = 0x0F;
        int10h(r); // takes the terminal over
        EXPECT_FALSE(dosdev::key_waiting());
        term.type("q\r\x1b[1;5D\x03\x7f");
        for (int i = 0; i < 6; i++)
            got += std::to_string(dosdev::key_read()) + " ";
        term.type("\x1b");
        got += std::to_string(dosdev::key_read()); // after the ESC timeout, no later byte
        EXPECT_FALSE(dosdev::key_waiting());
    });
    alarm(0);
    EXPECT_EQ(got, "113 13 0 115 3 8 27");
}

// Standard output goes through the teletype at the visible cursor and appears on the terminal
// by the next wait.
TEST_F(PcConsole, ConsoleWriteIsTeletypeOutput) {
    far_write16(pc::COLOUR_VIDEO_SEG, 2 * (2 * 80 + 4), 0x1E20); // a yellow-on-blue cell
    bios_regs r{};
    r.ah = 0x02, r.dh = 2, r.dl = 3;
    int10h(r);
    term.with_terminal([&] {
        r.ah = 0x0F;
        int10h(r);
        dosdev::console_write("ab\r\nc", 5);
        host::sleep_until_ready(0); // a wait: the display is brought up to date
    });
    EXPECT_EQ(term.row_text(2, 3, 5), "ab");
    EXPECT_EQ(term.cell(2, 4).fg, 11); // the cell's own attribute was kept: bright yellow
    EXPECT_EQ(term.cell(2, 4).bg, 4);
    EXPECT_EQ(term.cell(3, 0).ch, U'c');
    EXPECT_EQ(term.cursor_row(), 3);
    EXPECT_EQ(term.cursor_col(), 1);
}

// A read of the time of day stands for the PC time it takes: one reading among the program's
// work (the stamp of a file's start) never sleeps, and a busy wait on the clock (delay_ms) sleeps
// between its readings instead of keeping a host core busy. (Each reading slept a millisecond.)
// On a simulated clock, where a reading takes the host a microsecond (generous) and the rest of
// the wait's time is what it slept.
TEST(PcClock, AReadingNeverSleepsAndABusyWaitDoes) {
    testclock::SimClock clock;
    static int sleeps = 0; // every sleep runs the flush hooks first
    static bool hooked = false;
    if (!hooked) host::add_flush_hook([] { sleeps++; });
    hooked = true;
    host::activity(); // the program found work
    int before = sleeps;
    dosdev::idle(); // two readings, as at the end of one file and the start of the next
    dosdev::idle();
    EXPECT_EQ(sleeps, before);
    int64_t start = clock.now_us(), slept = clock.slept_us();
    while (clock.now_us() - start < 100000) { // 100 ms of nothing but readings
        dosdev::idle();
        clock.step(1);
    }
    EXPECT_GT(sleeps, before);
    int64_t awake = clock.now_us() - start - (clock.slept_us() - slept);
    EXPECT_LT(awake, 50000); // a busy wait is awake all of it
}

} // namespace
