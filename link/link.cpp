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

// Once per call: a name packet starts a file at 0, every other packet takes the next number.
static void advance_sequence(int16_t type) {
    link_sequence = type == PKT_NAME ? 0 : int16_t((link_sequence + 1) & 127);
}

// One attempt after the receiver's SYN: the packet, then its reply.
static int16_t send_attempt(const uint8_t *data, int16_t count, int16_t type) {
    port_put(type);
    while (port_status() == 1) // further SYNs the receiver queued meanwhile
        port_get_wait();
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
        if (b >= 0 && b != SYN) continue; // not a request; not an attempt either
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

// Refused header: NAK, then let the rest of the packet go by.
static void refuse_header() {
    port_put(NAK);
    while (port_get() != -1) {
    }
    link_indicator(-1);
    transfer_stats.recv_errors++;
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
        while (port_status() == 1) // stale bytes of an earlier exchange
            port_get_wait();
        port_put(SYN);
        int16_t t, q, n;
        if ((t = port_get()) == -1 || (q = port_get()) == -1 || (n = port_get()) == -1) {
            link_indicator(0);
            if (dos_key_waiting()) return LINK_ABORTED;
        } else {
            if ((e == PKT_DATA && t == PKT_END && n == 0) || t == PKT_ABORT || t == PKT_CANCEL)
                e = t;                                   // for the rest of this call
            if (q > 120 && s < 10) q = int16_t(q - 128); // across the wrap from 127 to 0
            bool repeat = s - 10 < q && q < s && t != PKT_CANCEL && t != PKT_ABORT;
            if (!repeat && !header_accepted(t, q, n, e, s)) {
                refuse_header();
            } else {
                bool good = read_body(buffer, n, count_out);
                if (dos_key_waiting() || link_cancel_reply) {
                    port_put(CAN);
                    return LINK_CANCELLED;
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
