// The packet link: the receiver asks for each packet with SYN and answers ACK, NAK or CAN; the
// sender answers every SYN with the one packet it holds until it is acknowledged.
#include "link/link.h"

#include "base/clocks.h"
#include "common/app.h"
#include "common/stop.h"
#include "layer/dos.h"
#include "layer/layer.h"

int16_t link_sequence;
int16_t link_cancel_reply;

enum : int16_t { ATTEMPT_FAILED = 0 };

static int16_t end_sequence = -1; // sequence number of the last end packet answered, -1 none
static uint8_t end_answer;        // ACK or CAN, what it was answered with

// What this receiver accepted under each sequence number since the last name packet. A packet is
// a repeat only when it is that very packet again (type, count and checksum), so the packets of
// a new sender that starts at 0 after one that died mid-file are never dropped as repeats.
struct accepted_packet {
    int8_t type;   // -1: nothing accepted under this number
    uint8_t count; // data count
    uint8_t sum;   // checksum of the data
};
static accepted_packet accepted[128];

static void note_accepted(int16_t seq, int16_t type, int16_t count, uint8_t sum) {
    if (type == PKT_NAME)
        for (accepted_packet &a : accepted)
            a.type = -1;
    accepted[seq & 127] = {int8_t(type), uint8_t(count), sum};
}

// The header of a packet sent again because its answer was lost. A name packet can come again
// only while nothing after it was accepted: once the file's words have come, a name starts anew.
static bool is_repeat(int16_t t, int16_t q, int16_t n, int16_t s) {
    if (!(s - 10 < q && q < s) || t == PKT_CANCEL || t == PKT_ABORT) return false;
    const accepted_packet &a = accepted[q & 127];
    if (a.type != t || a.count != n) return false;
    return t != PKT_NAME || s == 1;
}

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
// at the wrong speed, an echoing device) must not hold off a stop: false when one is asked.
static bool drop_waiting_bytes() {
    while (port_status() == 1) {
        port_get_wait();
        if (should_stop()) return false;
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
            if (should_stop()) return LINK_ABORTED;
            continue;
        }
        if (b < 0) {
            link_indicator(0);
            if (should_stop()) return LINK_ABORTED;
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

// Refused header: NAK, then let the rest of the packet go by. False when a stop came meanwhile.
static bool refuse_header() {
    port_put(NAK);
    bool quiet = true;
    while (port_get() != -1) {
        if (should_stop()) {
            quiet = false;
            break;
        }
    }
    link_indicator(-1);
    transfer_stats.recv_errors++;
    return quiet;
}

// Data and checksum of an accepted header; true when the checksum is right, with the sum.
static bool read_body(uint8_t *buffer, int16_t n, int16_t *count_out, uint8_t *sum_out) {
    if (port_read_block(n, buffer) == -2) return false;
    int16_t check = port_get();
    *count_out = n;
    uint8_t sum = 0;
    for (int16_t i = 0; i < n; i++)
        sum = uint8_t(sum + buffer[i]);
    *sum_out = sum;
    return check == sum;
}

// A bad packet, or one under an old number that is not what was accepted there: NAK.
static void refuse_packet() {
    port_put(NAK);
    transfer_stats.recv_errors++;
    link_indicator(-1);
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
            if (should_stop()) return LINK_ABORTED;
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
            bool repeat = is_repeat(t, q, n, s);
            // A name in the middle of a file: its sender started again (or another one did),
            // so this file ends unkept and the new one begins, at sequence number 0.
            bool new_name = !repeat && t == PKT_NAME && q == 0 && e != PKT_NAME;
            if (!repeat && !header_accepted(t, q, n, new_name ? int16_t(PKT_NAME) : e,
                                            new_name ? int16_t(0) : s)) {
                if (!refuse_header()) return LINK_ABORTED;
            } else {
                uint8_t sum = 0;
                bool good = read_body(buffer, n, count_out, &sum);
                if (good && repeat && sum != accepted[q & 127].sum) { // not what was accepted
                    repeat = false;
                    new_name = t == PKT_NAME; // another name: a new file; anything else is refused
                    good = new_name;
                }
                if (should_stop() || (link_cancel_reply && !new_name)) {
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
                } else if (good) {
                    port_put(ACK);
                    transfer_stats.recv_bytes += uint32_t(n);
                    transfer_stats.recv_packets++;
                    link_indicator(1);
                    if (!repeat) {
                        if (new_name) link_sequence = 0;
                        note_accepted(link_sequence, t, n, sum);
                        return t;
                    }
                } else {
                    refuse_packet();
                }
            }
        }
        if (tries == 40) return LINK_CANCELLED;
    }
}

void (*link_state_report)(int16_t state);

void link_indicator(int16_t state) {
    if (link_state_report) link_state_report(state);
}
