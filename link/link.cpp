// The packet link: the receiver asks for each packet with SYN and answers ACK, NAK or CAN; the
// sender answers every SYN with the one packet it holds until it is acknowledged.
#include "link/link.h"

#include "core/app.h"
#include "core/base/clocks.h"
#include "layer/dos.h"
#include "layer/layer.h"

int16_t link_sequence;
int16_t indicator_state = 999;
int16_t link_cancel_reply;

enum : int16_t { ATTEMPT_FAILED = 0 };

static int16_t end_sequence = -1; // sequence number of the last end packet answered, -1 none
static uint8_t end_answer;        // ACK or CAN, what it was answered with

void packet_answer_end(int16_t kept) {
    end_sequence = link_sequence;
    end_answer = kept ? ACK : CAN;
    port_put(end_answer);
}

void packet_forget_end() {
    end_sequence = -1;
}

// While a name is awaited: the last file's end packet again, because its sender missed the
// answer. It gets the same answer; no header test, no repeat window.
static bool end_again(int16_t t, int16_t q, int16_t n, int16_t e) {
    return e == PKT_NAME && t == PKT_END && n == 0 && q == end_sequence;
}

// Once per call: a name packet starts a file at 0, every other packet takes the next number.
static void advance_sequence(int16_t type) {
    link_sequence = type == PKT_NAME ? 0 : int16_t((link_sequence + 1) & 127);
}

// Reads and drops the bytes waiting on the line. A line that never stops talking (noise, a peer
// at the wrong speed, an echoing device) must not hold the keyboard: false when a key is waiting.
static bool drop_waiting_bytes() {
    while (port_status() == 1) {
        port_get_wait();
        if (dos_key_waiting()) return false;
    }
    return true;
}

// One attempt after the receiver's SYN: the packet, then its reply.
static int16_t send_attempt(const uint8_t *data, int16_t count, int16_t type) {
    port_put(type);
    if (!drop_waiting_bytes()) return LINK_ABORTED; // further SYNs the receiver queued meanwhile
    port_put(link_sequence);
    port_put(count);
    uint8_t sum = 0;
    for (int16_t i = 0; i < count; i++) {
        port_put(data[i]);
        sum = uint8_t(sum + data[i]);
    }
    if (port_status() == 1) { // the receiver spoke: withhold the checksum, it will ask again
        transfer_stats.sent_retries++;
        return ATTEMPT_FAILED;
    }
    port_put(sum);
    switch (port_get()) {
    case ACK:
        transfer_stats.sent_bytes += uint32_t(count);
        transfer_stats.sent_packets++;
        link_indicator(1);
        return LINK_ACKED;
    case NAK:
        link_indicator(-1);
        transfer_stats.sent_retries++;
        return ATTEMPT_FAILED;
    case CAN: link_indicator(-1); return LINK_CANCELLED;
    default:
        link_indicator(0);
        transfer_stats.sent_retries++;
        delay_ms(50);
        return ATTEMPT_FAILED;
    }
}

int16_t packet_send(const uint8_t *data, int16_t count, int16_t type) {
    advance_sequence(type);
    int16_t failed = 0;
    for (;;) {
        int16_t b = port_get();
        if (b >= 0 && b != SYN) { // not a request; not an attempt either
            if (dos_key_waiting()) return LINK_ABORTED;
            continue;
        }
        if (b < 0) {
            link_indicator(0);
            if (dos_key_waiting()) return LINK_ABORTED;
        } else {
            int16_t r = send_attempt(data, count, type);
            if (r != ATTEMPT_FAILED) return r;
        }
        if (++failed == 20) return LINK_GAVE_UP;
    }
}

// Header test of a packet that is not a repeat.
static bool header_accepted(int16_t t, int16_t q, int16_t n, int16_t e, int16_t s) {
    if (t != e || n > 128 || q != s) return false;
    if (e == PKT_PARAM && n != 2) return false;
    // An empty data packet would empty the receiver's write buffer.
    if (e == PKT_DATA && n == 0) return false;
    return true;
}

// Refused header: NAK, then let the rest of the packet go by. False when a key came meanwhile.
static bool refuse_header() {
    port_put(NAK);
    bool quiet = true;
    while (port_get() != -1) {
        if (dos_key_waiting()) {
            quiet = false;
            break;
        }
    }
    link_indicator(-1);
    transfer_stats.recv_errors++;
    return quiet;
}

// Data and checksum of an accepted header; true when the checksum is right.
static bool read_body(uint8_t *buffer, int16_t n, int16_t *count_out) {
    if (port_read_block(n, buffer) == -2) return false;
    int16_t check = port_get();
    *count_out = n;
    uint8_t sum = 0;
    for (int16_t i = 0; i < n; i++)
        sum = uint8_t(sum + buffer[i]);
    return check == sum;
}

int16_t packet_receive(uint8_t *buffer, int16_t *count_out, int16_t expected_type) {
    advance_sequence(expected_type);
    const int16_t s = link_sequence;
    int16_t e = expected_type;
    for (int16_t tries = 1;; tries++) {
        if (!drop_waiting_bytes()) return LINK_ABORTED; // stale bytes of an earlier exchange
        port_put(SYN);
        int16_t t, q, n;
        if ((t = port_get()) == -1 || (q = port_get()) == -1 || (n = port_get()) == -1) {
            link_indicator(0);
            if (dos_key_waiting()) return LINK_ABORTED;
        } else {
            if (end_again(t, q, n, e)) {
                int16_t check = port_get();
                if (check == 0) {
                    port_put(end_answer);
                    transfer_stats.recv_packets++;
                    link_indicator(end_answer == ACK ? 1 : -1);
                } else {
                    port_put(NAK);
                    transfer_stats.recv_errors++;
                    link_indicator(-1);
                }
                if (tries == 40) return LINK_CANCELLED;
                continue;
            }
            if ((e == PKT_DATA && t == PKT_END && n == 0) || t == PKT_ABORT || t == PKT_CANCEL)
                e = t;                                   // for the rest of this call
            if (q > 120 && s < 10) q = int16_t(q - 128); // across the wrap from 127 to 0
            bool repeat = s - 10 < q && q < s && t != PKT_CANCEL && t != PKT_ABORT;
            if (!repeat && !header_accepted(t, q, n, e, s)) {
                if (!refuse_header()) return LINK_ABORTED;
            } else {
                bool good = read_body(buffer, n, count_out);
                if (dos_key_waiting() || link_cancel_reply) {
                    if (t == PKT_END && !repeat) {
                        packet_answer_end(0);
                    } else {
                        port_put(CAN);
                    }
                    return LINK_CANCELLED;
                }
                if (good && t == PKT_END && !repeat) { // answered once the file is kept
                    transfer_stats.recv_packets++;
                    link_indicator(1);
                    return t;
                }
                if (good) {
                    port_put(ACK);
                    transfer_stats.recv_bytes += uint32_t(n);
                    transfer_stats.recv_packets++;
                    link_indicator(1);
                    if (!repeat) return t;
                } else {
                    port_put(NAK);
                    transfer_stats.recv_errors++;
                    link_indicator(-1);
                }
            }
        }
        if (tries == 40) return LINK_CANCELLED;
    }
}

int16_t packet_receive_word(uint16_t *word_out) {
    static uint8_t buffer[256];
    int16_t count;
    int16_t r = packet_receive(buffer, &count, PKT_PARAM);
    if (r == PKT_PARAM) *word_out = uint16_t(buffer[0] | buffer[1] << 8);
    return r;
}

void link_indicator(int16_t state) {
    if (state == indicator_state) return;
    con_goto(18, 38);
    con_putc(state > 0 ? '*' : ' ');
    con_goto(18, 43);
    con_putc(state < 0 ? '*' : ' ');
    con_goto(18, 49);
    con_putc(state == 0 ? '*' : ' ');
    con_goto(18, 64);
    indicator_state = state;
}
