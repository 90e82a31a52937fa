// The "T" command: the chip's loopback first, then an endless exchange of a fixed text with the
// other end, counting what arrives in order, what is lost and what is garbled.
#include "conntest/conntest.h"

#include "common/app.h"
#include "layer/dos.h"
#include "layer/layer.h"

#include <cstdio>

// The alphabet forwards and backwards, each line ended by CR LF; index 56 is the end.
static const char test_pattern[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\nZYXWVUTSRQPONMLKJIHGFEDCBA\r\n";
enum : int16_t {
    PATTERN_END = 56,    // one past the last character of test_pattern
    PASS_RUN = 2000,     // characters in a row that count as a passed test
    COUNT_ROW = 15,      // row of the state marker and the counters
    MARK_WAITING = 14,   // marker column under "Waiting"
    MARK_CONNECTED = 24, // marker column under "Connected"
    COL_XFERD = 32,
    COL_MISSED = 39,
    COL_ERRORS = 46,
};

// Remote test state; all of it starts afresh with every run of the command.
static int16_t connected;     // 0 waiting, 1 connected
static int16_t expect_pos;    // next index expected from the other end, -1 while not in step
static int16_t send_pos;      // next index to send
static uint32_t run_length;   // characters matched in a row
static uint32_t xferd_count;  // shown under "Xfer'd"
static uint32_t missed_count; // shown under "Missed"
static uint32_t error_count;  // shown under "Errors"
static int16_t refresh;       // the counters are written in this pass

static int16_t pattern_at(int16_t pos) {
    return static_cast<uint8_t>(test_pattern[pos]);
}

void show_count(uint32_t value, int16_t col) {
    char text[24];
    snprintf(text, sizeof text, "%6ld", static_cast<long>(value));
    con_goto(COUNT_ROW, col);
    con_puts(text);
}

static void show_loopback_failure(int16_t received) {
    printf("Failed! [Received: %d]\n", received);
    printf("Try this test at least twice.  If it continues to fail,\n");
    printf("it may indicate a problem with the way this computer\n");
    printf("is configured.  Check memory-resident software such as\n");
    printf("mouse drivers.\n");
}

// The chip must hand the whole pattern back unchanged. 1 when it did.
static int16_t loopback_test() {
    con_goto(5, 0);
    con_puts("Testing Port:\r\n\n");
    con_puts("Local Loopback Test...");
    for (int16_t i = 0; i < 5; i++) // drain what the line left in the chip
        if (port_get() <= 0) break;
    port_loopback(1);
    for (int16_t i = 0; i < PATTERN_END; i++) {
        port_put(pattern_at(i));
        int16_t r = port_get();
        if (r != pattern_at(i)) {
            port_loopback(0);
            show_loopback_failure(r);
            wait_any_key();
            return 0;
        }
    }
    port_loopback(0);
    con_puts("Passed.");
    return 1;
}

static void draw_remote_screen() {
    con_goto(10, 0);
    con_puts("Remote System Connect Test...");
    con_goto(12, 34);
    con_puts("---Characters---");
    con_goto(13, 11);
    con_puts("Waiting  Connected   Xfer'd Missed Errors");
    con_goto(14, 11);
    con_puts("-------  ---------   ------ ------ ------");
    con_goto(COUNT_ROW, MARK_WAITING);
    con_putc('*');
    con_center(20, "Press ESC key to abort");
}

static void move_marker(int16_t from, int16_t to) {
    con_goto(COUNT_ROW, from);
    con_putc(' ');
    con_goto(COUNT_ROW, to);
    con_putc('*');
}

// Adds 1 to a counter; every 16th step makes the counters be written.
static void count_damage(uint32_t *counter) {
    if (++*counter % 16 == 0) refresh = 1;
}

// Nobody answers yet: offer the rest of the pattern, but stop as soon as a byte comes in so
// that it is not overrun.
static void offer_pattern() {
    for (; send_pos < PATTERN_END; send_pos++) {
        if (port_status() == 1) break;
        port_put(pattern_at(send_pos));
    }
    send_pos = 0;
}

static void compare_byte(int16_t r) {
    if (expect_pos == -1) { // first byte of a connection: only an "A" puts us in step
        if (r == pattern_at(0)) expect_pos = 1;
    } else if (r == pattern_at(expect_pos++)) {
        if (xferd_count % 32 == 0) refresh = 1;
        xferd_count++;
        run_length++;
    } else {
        expect_pos = -1;
        run_length = 0;
        if (r < 32 || r == 127) {
            // CR and LF between a loss and the next "A" are not counted
        } else if ((r >= 'A' && r <= 'Z') || (r >= 'a' && r <= 'z') || r == ' ') {
            count_damage(&missed_count);
        } else {
            count_damage(&error_count);
        }
    }
    if (expect_pos == -1 || expect_pos == PATTERN_END) expect_pos = 0;
}

static void handle_received(int16_t r) {
    if (r == -1) {
        if (connected) { // the other end has stopped
            missed_count++;
            connected = 0;
            move_marker(MARK_CONNECTED, MARK_WAITING);
            refresh = 1;
        } else {
            offer_pattern();
        }
        return;
    }
    if (!connected) { // the other end answers
        move_marker(MARK_WAITING, MARK_CONNECTED);
        expect_pos = -1;
        run_length = 0;
        connected = 1;
        refresh = 1;
    }
    compare_byte(r);
}

static void end_of_pass() {
    if (refresh) {
        show_count(xferd_count, COL_XFERD);
        show_count(missed_count, COL_MISSED);
        show_count(error_count, COL_ERRORS);
        refresh = 0;
    }
    if (connected) { // one character answers each one received
        if (send_pos == PATTERN_END) send_pos = 0;
        port_put(pattern_at(send_pos++));
    }
    if (run_length == PASS_RUN) {
        con_goto(10, 30);
        con_puts("Passed");
    }
}

static void remote_test() {
    connected = 0;
    expect_pos = -1;
    send_pos = 0;
    run_length = xferd_count = missed_count = error_count = 0;
    refresh = 0;
    draw_remote_screen();
    for (;;) {
        if (dos_key_waiting() && con_getkey() == KEY_ESC) return;
        int16_t s = port_status();
        if (s == -1) // the byte itself is read in the next pass
            count_damage(&error_count);
        else
            handle_received(port_get());
        end_of_pass();
    }
}

void test_connection() {
    if (loopback_test()) remote_test();
}
