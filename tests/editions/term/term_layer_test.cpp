// The terminal edition's layer at the byte level: what the console sends to the resident
// console routine and what the serial operations do on the I/O bus, each against a recorder.
#include "layer/layer.h"
#include "layer/machine.h"
#include "term/term.h"
#include "tests/editions/term/term_fakes.h"

#include "common/app.h"

#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

using tfake::bytes;
using tfake::text;

// ---- Recorders standing in for the machine ----

static std::string sent; // every byte handed to con_out

void con_out(uint8_t al) {
    sent += char(al);
}

// I/O bus: reads of a port take scripted values in order (then 0x00); every access is logged.
static std::map<uint16_t, std::deque<uint8_t>> port_reads;
static std::string bus_log;
static long status_reads = 0;

// A negative value marks a read, which is logged without data: "in F3" against "out F3 30".
static void log_access(const char *what, uint16_t port, int value) {
    char buf[24];
    if (value < 0)
        snprintf(buf, sizeof buf, "%s %02X", what, port);
    else
        snprintf(buf, sizeof buf, "%s %02X %02X", what, port, value);
    if (!bus_log.empty()) bus_log += "; ";
    bus_log += buf;
}

uint8_t io_in(uint16_t port) {
    // The mask drops bit 2, so 0xE9 and 0xED, the status ports of the two bases 0xE8 and 0xEC,
    // both match.
    if ((port & 0xFFFB) == 0xE9) status_reads++;
    auto &q = port_reads[port];
    // With nothing scripted a status poll reads 0, which means no byte and transmitter busy.
    // Polling loops therefore run to their limit unless a test queues something else.
    uint8_t v = 0;
    if (!q.empty()) {
        v = q.front();
        q.pop_front();
    }
    if ((port & 0xFFFB) != 0xE9) log_access("in", port, -1); // status polls would flood it
    return v;
}

void io_out(uint16_t port, uint8_t value) {
    log_access("out", port, value);
}

namespace {

class TermLayer : public ::testing::Test {
  protected:
    // The layer keeps its state in globals, so each test starts from the first port in normal
    // mode, with graphics off and the column at 0. Quick silence is not put back here; a test that
    // turns it on has to turn it off again.
    void SetUp() override {
        tfake::reset();
        sent.clear();
        con_column = 0;
        graphics_on = 0;
        port_reads.clear();
        bus_log.clear();
        status_reads = 0;
        port_base = 0xE8;
        port_command = CHIP_CMD_NORMAL;
        saved_control = 0;
    }
    // Appends to the port's queue, so values left unread earlier in the same test come out first.
    static void reads(uint16_t port, std::initializer_list<uint8_t> values) {
        for (uint8_t v : values)
            port_reads[port].push_back(v);
    }
};

// ---- con_putc ----

struct PutcCase {
    // One run of con_putc calls. Codes 1 to 4 select an attribute and leave the column alone,
    // while a drawn character counts as one column however many bytes it takes: 219 sends ESC F,
    // ESC p, SP and ESC q, yet moves the column from 10 to 11.
    const char *name;
    std::vector<int> codes;
    bool graphics_before;
    const char *expect; // bytes sent, in text form
    int column;         // con_column afterwards, starting from 10
    bool graphics_after;
};

// The switch into or out of graphics is sent only when the state changes: 200, 196, 196 gives one
// ESC F and then three drawing bytes. Blanks at 128 and above leave the state as it was, so 150
// sends a plain space with graphics off and 175 does the same with graphics on.
const PutcCase putc_cases[] = {
    {"normal attribute", {2}, false, "ESC m 7 0", 10, false},
    {"highlight", {1}, false, "ESC m 0 7", 10, false},
    {"attribute 3 and 4", {3, 4}, false, "ESC m 0 7 ESC m 7 0", 10, false},
    {"attribute keeps graphics", {2}, true, "ESC m 7 0", 10, true},
    {"plain text", {'A', 'b'}, false, "A b", 12, false},
    {"text leaves graphics", {'A'}, true, "ESC G A", 11, false},
    {"graphics on once", {200, 196, 196}, false, "ESC F e a a", 13, true},
    {"graphics then text", {200, 'A'}, false, "ESC F e ESC G A", 12, false},
    {"full block", {219}, false, "ESC F ESC p SP ESC q", 11, true},
    {"lower half block", {220}, true, "ESC p p ESC q", 11, true},
    {"left half block", {221}, true, "ESC p q ESC q", 11, true},
    {"right and upper half", {222, 223}, true, "q p", 12, true},
    {"shades", {176, 177, 178}, true, "i i i", 13, true},
    {"signs", {241, 246, 248, 254}, true, "g j ^ ^", 14, true},
    {"graphics blanks", {224, 240, 242, 247, 251, 255}, true, "SP SP SP SP SP SP", 16, true},
    {"127 is a blank", {127}, false, "SP", 11, false},
    {"175 blank keeps graphics", {175}, true, "SP", 11, true},
    {"150 blank keeps it off", {150}, false, "SP", 11, false},
    {"carriage return", {13}, false, "<13>", 0, false},
    {"carriage return leaves graphics", {13}, true, "ESC G <13>", 0, false},
    {"line feed counts", {10}, false, "<10>", 11, false},
    {"backspace counts", {8}, false, "<8>", 11, false},
    {"other control bytes pass", {0, 5, 7, 9}, false, "<0> <5> <7> <9>", 14, false},
    {"low 8 bits only", {0x141}, false, "A", 11, false},
};

TEST_F(TermLayer, PutcSendsTheTableBytes) {
    for (const PutcCase &c : putc_cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        con_column = 10;
        // Sets the flag without sending ESC F, so the expected bytes hold only what con_putc adds.
        graphics_on = c.graphics_before;
        for (int code : c.codes)
            con_putc(int16_t(code));
        EXPECT_EQ(text(sent), c.expect);
        EXPECT_EQ(con_column, c.column);
        EXPECT_EQ(graphics_on != 0, c.graphics_after);
    }
}

// Both frame styles reach the terminal as the same single-line drawing bytes.
TEST_F(TermLayer, FrameStylesUseTheSameDrawingBytes) {
    for (int style = 1; style <= 2; style++) {
        SCOPED_TRACE(style);
        sent.clear();
        // Graphics are already on, so no ESC F comes before the six drawing bytes.
        graphics_on = 1;
        for (uint8_t code : frame_styles[style])
            con_putc(code);
        EXPECT_EQ(text(sent), "f e c d a `");
    }
}

TEST_F(TermLayer, FrameGoesThroughGotoAndPutc) {
    // Rows and columns go out with 32 added: row 1 is '!' and column 2 is '"'. The corners come
    // first, then the one column between them on both rows. Rows 0 and 1 leave no side pieces to
    // draw, and the cursor ends on the bottom right corner, hence column 2.
    con_frame(0, 0, 1, 2, 1);
    EXPECT_EQ(text(sent), "ESC Y SP SP ESC F f ESC Y ! SP e ESC Y SP \" c ESC Y ! \" d "
                          "ESC Y SP ! a ESC Y ! ! a ESC Y ! \"");
    EXPECT_EQ(con_column, 2);
}

// ---- positioning, clearing, cursor ----

struct SeqCase {
    // One console operation, run with graphics off and the column at 10.
    const char *name;
    std::function<void()> call;
    const char *expect;
    int column; // con_column afterwards, starting from 10
};

TEST_F(TermLayer, OperationsSendTheirSequences) {
    // The column shows which bytes went through the counting path. con_cursor adds all six of its
    // bytes (10 to 16) and con_restore all 19 (10 to 29), whereas con_puts_stay counts only its
    // two letters and not ESC j and ESC k. A box that reaches column 79 from further left is
    // cleared with ESC K per row, one starting at column 0 with ESC o from its right end, and one
    // in between with spaces: columns 5 to 7 take three and leave the column at 8.
    const SeqCase cases[] = {
        {"goto", [] { con_goto(24, 8); }, "ESC Y 8 (", 8},
        {"goto beyond the edge", [] { con_goto(3, 85); }, "ESC Y # u", 85},
        {"clear screen", [] { con_clear_screen(); }, "ESC Y 8 SP ESC K ESC H ESC E", 0},
        {"puts stay", [] { con_puts_stay("ab"); }, "ESC j a b ESC k", 12},
        {"restore", [] { con_restore(); }, "ESC G ESC x ? ESC y 4 ESC m 7 0 ESC y 1 ESC Y 7 SP",
         29},
        {"cursor hidden", [] { con_cursor(0); }, "ESC x 5 ESC x 4", 16},
        {"cursor normal", [] { con_cursor(1); }, "ESC y 5 ESC y 4", 16},
        {"cursor block", [] { con_cursor(2); }, "ESC y 5 ESC x 4", 16},
        {"cursor other value", [] { con_cursor(7); }, "ESC y 5 ESC x 4", 16},
        {"clear box to the right edge", [] { con_clear_box(3, 0, 3, 79); },
         "ESC j ESC Y # SP ESC K ESC k", 0},
        {"clear box from the left edge", [] { con_clear_box(3, 0, 3, 40); },
         "ESC j ESC Y # H ESC o ESC k", 40},
        {"clear box in column 79", [] { con_clear_box(3, 79, 3, 79); }, "ESC j ESC Y # o ESC k",
         79},
        {"clear box inside", [] { con_clear_box(3, 5, 3, 7); }, "ESC j ESC Y # % SP SP SP ESC k",
         8},
        {"clear box of rows", [] { con_clear_box(2, 10, 4, 79); },
         "ESC j ESC Y \" * ESC K ESC Y # * ESC K ESC Y $ * ESC K ESC k", 10},
        {"clear box upside down", [] { con_clear_box(5, 3, 4, 9); }, "ESC j ESC k", 10},
    };
    for (const SeqCase &c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        con_column = 10;
        graphics_on = 0;
        c.call();
        EXPECT_EQ(text(sent), c.expect);
        EXPECT_EQ(con_column, c.column);
    }
}

// The letters of the cursor sequences count as text, so graphics mode is left before the first ESC
// y.
TEST_F(TermLayer, CursorStyleLeavesGraphicsFirst) {
    graphics_on = 1;
    con_cursor(1);
    EXPECT_EQ(text(sent), "ESC G ESC y 5 ESC y 4");
}

// Positioning does not leave graphics; the first blank does, which is why ESC G comes after the
// ESC Y sequence and not before it.
TEST_F(TermLayer, ClearBoxBlanksLeaveGraphics) {
    graphics_on = 1;
    con_clear_box(3, 5, 3, 5);
    EXPECT_EQ(text(sent), "ESC j ESC Y # % ESC G SP ESC k");
}

// ---- keys ----

TEST_F(TermLayer, GetkeyTranslatesMachineBytes) {
    // Bytes 173, 174 and 176 to 185 lose 128, while 237 and 249 lose 192, so both groups end up as
    // ordinary characters: 176 becomes 48 and 249 becomes 57. Their neighbours 172, 186, 236 and
    // 250 pass unchanged, which pins the edges of the ranges. 10 and 13 change places, and 141 and
    // 205 (13 plus 128 or 192) give 10 as well.
    const struct {
        int byte, code;
    } cases[] = {
        {173, 45},  {174, 46},  {176, 48}, {185, 57}, {237, 45}, {249, 57}, {186, 186}, {236, 236},
        {250, 250}, {172, 172}, {127, 8},  {10, 13},  {13, 10},  {141, 10}, {205, 10},  {149, 151},
        {228, 127}, {0, 0},     {8, 8},    {27, 27},  {65, 65},  {3, 3},    {151, 151}, {255, 255},
    };
    for (auto &c : cases) {
        tfake::keys.push_back(c.byte);
        EXPECT_EQ(con_getkey(), c.code) << "byte " << c.byte;
    }
}

// ---- con_wait and con_init ----

TEST_F(TermLayer, WaitRollsOverTheMinute) {
    tfake::clock = 5995; // 59.95 s
    con_wait(10);
    // The target is 5995 + 10 - 6000 = 5. The reading that returns 5 leaves the clock at 6.
    EXPECT_EQ(tfake::clock, 6); // the last read returned 0.05 s into the next minute
}

// The clock's readings skip the minute's last hundredths, where the target lies (a slow reading,
// the clock set): the first reading of the next minute ends the wait, as in delay_ms, instead
// of a whole minute more.
TEST_F(TermLayer, WaitEndsWhenTheMinuteEndsBelowTheTarget) {
    // In the first case the target is 5940 + 50 = 5990. Readings 5940 to 5985 are 46, and the 47th
    // returns 3 and ends the wait. The third case shows that a step back within the minute ends it
    // too: 20 readings from 1000 to 1019, then 500 as the 21st. A jump_at of -1 never matches the
    // clock.
    struct Case {
        const char *what;
        int start, jump_at, jump_to; // the read after the one at jump_at - 1 returns jump_to
        int16_t centis;
        long reads; // clock readings before it returns
    } cases[] = {
        {"target 59.90 s, readings jump from 59.85 to 0.03", 5940, 5986, 3, 50, 47},
        {"target 59.99 s, readings jump from 59.98 to 0.00", 5900, 5999, 0, 99, 100},
        {"a clock set back within the minute", 1000, 1020, 500, 50, 21},
        {"no jump: the target is reached", 5940, -1, 0, 50, 51},
    };
    for (const Case &c : cases) {
        // Also drops the previous case's hook, which refers to that pass's local variables.
        tfake::reset();
        tfake::clock = c.start;
        bool jumped = false; // once: the clock runs on from there
        tfake::on_clock = [&c, &jumped] {
            if (tfake::clock == c.jump_at && !jumped) tfake::clock = c.jump_to, jumped = true;
        };
        con_wait(c.centis);
        EXPECT_EQ(tfake::clock_reads, c.reads) << c.what;
    }
}

// The key turns up once the reading of 103 has moved the clock to 104. Without it the wait would
// run to 150, so a clock below 110 proves that the key ended it, and the queue still holding one
// key proves that it was only looked at.
TEST_F(TermLayer, WaitEndsAtAKeyWithoutTakingIt) {
    tfake::clock = 100;
    tfake::on_clock = [] {
        if (tfake::clock == 104) tfake::keys.push_back('x');
    };
    con_wait(50);
    EXPECT_LT(tfake::clock, 110);
    EXPECT_EQ(tfake::keys.size(), 1u);
}

// Runs con_init with standard output going to a file; returns what reached it.
static std::string init_with_stdout_captured() {
    char path[] = "/tmp/term_stdout_XXXXXX";
    int fd = mkstemp(path);
    fflush(stdout);
    int saved = dup(1);
    dup2(fd, 1);
    con_init();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out(64, '\0');
    // Reads from offset 0 whatever the file position is after the writes; at most 64 bytes are
    // kept.
    out.resize(size_t(pread(fd, out.data(), out.size(), 0)));
    close(fd);
    unlink(path);
    return out;
}

// The 'x' before ESC is thrown away and the three answer bytes are consumed, so no key is left for
// the program. Only the query reaches standard output; the start settings go through con_out.
TEST_F(TermLayer, InitIdentifiesTheTerminalThenSendsStartSettings) {
    tfake::keys = {'x', 27, '/', 'K'}; // a key typed ahead, then the answer
    std::string out = init_with_stdout_captured();
    EXPECT_EQ(text(out), "ESC Z");
    EXPECT_TRUE(tfake::keys.empty());
    EXPECT_EQ(text(sent), "ESC z ESC w ESC y ? ESC y 4 ESC x 1 ESC m 7 0");
}

TEST_F(TermLayer, InitWithoutAnEscInTheAnswerEndsTheProgram) {
    // The threadsafe style runs the test program again for each death test, so the exit happens in
    // a child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tfake::keys = {'/', 'K', 'x'}; // an answer without ESC, and a key typed ahead
    EXPECT_EXIT(
        {
            atexit([] { fprintf(stderr, " keys left %zu", tfake::keys.size()); });
            init_with_stdout_captured();
        },
        ::testing::ExitedWithCode(9), "^Unknown Video Mode\\. keys left 0$");
    // The parent's queue still holds its three keys. Emptied, it checks that no answer at all ends
    // with the same exit code.
    tfake::keys.clear();
    EXPECT_EXIT(init_with_stdout_captured(), ::testing::ExitedWithCode(9), "Unknown Video Mode");
}

// ---- serial port ----

TEST_F(TermLayer, OpenProgramsTheChipAtEachSpeed) {
    // The second mode byte for each speed index; index 3, 9600, takes 0xFD. Both mode bytes go to
    // the same port, 0xEA, so their order matters.
    const uint8_t second_mode[] = {0xF8, 0xFA, 0xFC, 0xFD, 0xFE, 0xFF};
    ASSERT_EQ(speed_count, 6);
    for (int16_t s = 0; s < speed_count; s++) {
        SCOPED_TRACE(s);
        bus_log.clear();
        settings.speed = s;
        port_open();
        char expect[96];
        snprintf(expect, sizeof expect, "out F3 30; in F3; out EA 4E; out EA %02X; out EB 15",
                 second_mode[s]);
        EXPECT_EQ(bus_log, expect);
    }
    EXPECT_EQ(speed_table[3], 9600u);
}

TEST_F(TermLayer, OpenSelectsOnlyThisMachinesPorts) {
    // Port 1 uses 0xEE and 0xEF, and every other port number listed falls back to 0xEA and 0xEB.
    // Speeds outside 0 to 5 are programmed like index 3, so 6, 8 and -2 all give FD.
    const struct {
        int16_t port, speed;
        const char *expect;
    } cases[] = {
        {1, 3, "out F3 30; in F3; out EE 4E; out EE FD; out EF 15"},
        {2, 3, "out F3 30; in F3; out EA 4E; out EA FD; out EB 15"}, // COM3 of the PC
        {3, 0, "out F3 30; in F3; out EA 4E; out EA F8; out EB 15"},
        {-1, 3, "out F3 30; in F3; out EA 4E; out EA FD; out EB 15"},
        {0, 8, "out F3 30; in F3; out EA 4E; out EA FD; out EB 15"}, // 115200 on the PC
        {1, 6, "out F3 30; in F3; out EE 4E; out EE FD; out EF 15"},
        {0, -2, "out F3 30; in F3; out EA 4E; out EA FD; out EB 15"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.port) + "/" + std::to_string(c.speed));
        bus_log.clear();
        settings.port = c.port;
        settings.speed = c.speed;
        port_open();
        EXPECT_EQ(bus_log, c.expect);
    }
    EXPECT_EQ(port_count(), 2);
}

// Only the first read of 0xF3 is scripted; later ones return 0. The 35 written by port_open (05
// with 30 added) and the 05 written on release must therefore come from the value port_setup
// saved.
TEST_F(TermLayer, SetupAndReleaseKeepTheControlPort) {
    reads(0xF3, {0x05});
    port_setup();
    port_open();
    port_release();
    EXPECT_EQ(bus_log, "in F3; out F3 35; in F3; out EA 4E; out EA FD; out EB 15; "
                       "out F3 05; in F3");
}

TEST_F(TermLayer, LoopbackAndStatusCommands) {
    port_base = 0xEC;
    port_loopback(1);
    reads(0xED, {0x12});
    // 0x12 is a waiting byte with an error flag. The flags are reset by sending the current
    // command again, B7 here, so loopback survives until it is turned off.
    EXPECT_EQ(port_status(), -1); // an error during the loopback test keeps loopback on
    port_loopback(0);
    EXPECT_EQ(bus_log, "out EF B7; out EF B7; out EF 15");
}

TEST_F(TermLayer, StatusResults) {
    // Bit 1 means a byte is waiting, and bits 4 and 5 are errors. An error gives -1 only together
    // with a byte: 0x30 has no byte and gives 0, though the reset command is still written. Bit 0
    // alone has no effect on the result.
    const struct {
        uint8_t status;
        int result;
        const char *expect;
    } cases[] = {
        {0x12, -1, "out EB 15"}, {0x30, 0, "out EB 15"},  {0x03, 1, ""},
        {0x01, 0, ""},           {0x22, -1, "out EB 15"}, {0x00, 0, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.status);
        bus_log.clear();
        reads(0xE9, {c.status});
        EXPECT_EQ(port_status(), c.result);
        EXPECT_EQ(bus_log, c.expect);
    }
}

TEST_F(TermLayer, GetPollsAThousandTimes) {
    // Nothing is scripted, so every poll finds no byte and the call runs to its limit.
    EXPECT_EQ(port_get(), -1);
    EXPECT_EQ(status_reads, 1000);

    status_reads = 0;
    reads(0xE9, {0x00, 0x22, 0x03});
    reads(0xE8, {0x41});
    EXPECT_EQ(port_get(), 0x41); // the flagged byte is delivered at the next poll
    EXPECT_EQ(status_reads, 3);

    reads(0xE9, {0x12, 0x03});
    reads(0xE8, {0x42});
    EXPECT_EQ(port_get_wait(), 0x42);
}

TEST_F(TermLayer, PutWaitsForTheTransmitter) {
    // Only bit 0 lets the byte go: 0x02, a received byte, does not count as ready, so the third
    // poll is the one that sends. Of 0x1A5 the low 8 bits, A5, go out.
    reads(0xE9, {0x00, 0x02, 0x01});
    port_put(0x1A5);
    EXPECT_EQ(status_reads, 3);
    EXPECT_EQ(bus_log, "out E8 A5");
}

TEST_F(TermLayer, ReadBlock) {
    uint8_t buf[8] = {};
    // A count of zero or less succeeds at once, without touching the port.
    EXPECT_EQ(port_read_block(0, buf), 0);
    EXPECT_EQ(port_read_block(-3, buf), 0);
    EXPECT_EQ(status_reads, 0);

    // Three bytes in four polls, the second being empty; a gap between bytes does no harm.
    reads(0xE9, {0x03, 0x00, 0x02, 0x03});
    reads(0xE8, {1, 2, 3});
    EXPECT_EQ(port_read_block(3, buf), 0);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[2], 3);
    EXPECT_EQ(status_reads, 4);

    // A line error: the error flags are reset with the normal command, even in loopback.
    bus_log.clear();
    port_command = CHIP_CMD_LOOP;
    reads(0xE9, {0x03, 0x13});
    reads(0xE8, {9});
    // The second status, 0x13, carries an error, so the call stops there. The log holds one read
    // of 0xE8: the byte that came with the error is not fetched.
    EXPECT_EQ(port_read_block(3, buf), -2);
    EXPECT_EQ(buf[0], 9);
    EXPECT_EQ(bus_log, "in E8; out EB 15");

    // Silence: 65535 empty polls in a row, counted again after each byte.
    status_reads = 0;
    reads(0xE9, {0x00, 0x00, 0x02});
    reads(0xE8, {7});
    EXPECT_EQ(port_read_block(2, buf), 1);
    EXPECT_EQ(buf[0], 7);
    // Two empty polls and the one that found 7, then a full 65535. Had the count not started again
    // after the byte, the total would be 65536.
    EXPECT_EQ(status_reads, 3 + 65535);

    // Quick: an eighth of that, until it is turned off again.
    port_quick_silence(1);
    status_reads = 0;
    EXPECT_EQ(port_read_block(2, buf), 1);
    // Integer division, so the limit is 8191 polls.
    EXPECT_EQ(status_reads, 65535 / 8);
    port_quick_silence(0);
    status_reads = 0;
    EXPECT_EQ(port_read_block(2, buf), 1);
    EXPECT_EQ(status_reads, 65535);
}

} // namespace
