// The packet link: the receiver asks for each packet with SYN and answers ACK, NAK or CAN; the
// sender answers every SYN with the one packet it holds until it is acknowledged.
#include "link/link.h"

#include "link/fast.h"

#include "base/clocks.h"
#include "common/app.h"
#include "common/stop.h"
#include "layer/dos.h"
#include "layer/layer.h"

int16_t link_sequence;
int16_t link_cancel_reply;

static constexpr int16_t SEND_ATTEMPTS = 20; // failed attempts before packet_send gives up
// Requests without a whole offer that a name only the fast link may carry lets go by.
static constexpr int16_t NEEDED_OFFER_REQUESTS = 4;
static constexpr int16_t RECEIVE_TRIES = 40; // tries of one packet_receive before it cancels
static constexpr int16_t REPEAT_WINDOW = 10; // a repeat is fewer than this many numbers back
static constexpr int16_t WRAP_ABOVE = 120;   // near 0, a number above this came before the wrap

// send_attempt: this attempt failed, the packet goes again at the next SYN. Never returned.
static constexpr link_result ATTEMPT_FAILED = link_result(0);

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

static void note_accepted(int16_t sequence, int16_t type, int16_t count, uint8_t sum) {
    if (type == PKT_NAME)
        for (accepted_packet &slot : accepted)
            slot.type = -1;
    accepted[sequence & 127] = {int8_t(type), uint8_t(count), sum};
}

// The header of a packet sent again because its answer was lost. A name packet can come again
// only while nothing after it was accepted: once the file's words have come, a name starts anew.
static bool is_repeat(int16_t type, int16_t number, int16_t count, int16_t sequence) {
    if (!(sequence - REPEAT_WINDOW < number && number < sequence) || type == PKT_CANCEL ||
        type == PKT_ABORT)
        return false;
    const accepted_packet &before = accepted[number & 127];
    if (before.type != type || before.count != count) return false;
    return type != PKT_NAME || sequence == 1;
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
static bool end_again(int16_t type, int16_t number, int16_t count, int16_t expected) {
    return expected == PKT_NAME && type == PKT_END && count == 0 && number == end_sequence;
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
static link_result send_attempt(const uint8_t *data, int16_t count, packet_type type) {
    port_put(type);
    if (!drop_waiting_bytes()) return LINK_ABORTED; // further SYNs the receiver queued meanwhile
    port_put(link_sequence);
    port_put(count);
    uint8_t sum = 0;
    for (int16_t position = 0; position < count; position++) {
        port_put(data[position]);
        sum = uint8_t(sum + data[position]);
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

// The SYN after a valid offer: the acceptance instead of the name packet. A grant starts the
// fast link; a SYN is answered at once with the name packet, the classic link's way.
static link_result accept_fast(const uint8_t *name, int16_t count) {
    switch (fast_accept(&fast_first_grant)) {
    case FAST_GRANTED: link_indicator(1); return LINK_FAST;
    case SYN: return send_attempt(name, count, PKT_NAME);
    case CAN:
    case FAST_CANCELLED: return LINK_CANCELLED;
    case FAST_STOPPED: return LINK_ABORTED;
    default: transfer_stats.sent_retries++; return ATTEMPT_FAILED;
    }
}

link_result packet_send(const uint8_t *data, int16_t count, packet_type type) {
    advance_sequence(type);
    int16_t failed = 0;
    bool waited = false;   // a request was let go by, for the next may bring an offer
    int16_t unoffered = 0; // while fast_needed: requests without an offer
    for (;;) {
        int16_t request = port_get();
        if (request >= 0 && request != SYN) { // not a request; not an attempt either
            if (type == PKT_NAME) fast_offer_byte(request);
            if (should_stop()) return LINK_ABORTED;
            continue;
        }
        if (request < 0) {
            link_indicator(0);
            if (should_stop()) return LINK_ABORTED;
        } else if (type == PKT_NAME && fast_offer_pending()) {
            // More requests behind this one: it waited while this side did not listen, and
            // the receiver has moved on; an acceptance answers only its latest.
            if (port_status() == 1) continue;
            link_result result = accept_fast(data, count);
            if (result != ATTEMPT_FAILED) return result;
        } else if (type == PKT_NAME && !waited && fast_wait_for_offer()) {
            waited = true; // not an attempt: the receiver asks again
            continue;
        } else if (type == PKT_NAME && fast_needed) {
            // Requests without a whole offer, one after the other: a classic receiver (a slow
            // path may cut an offer or two of one that is not).
            if (++unoffered < NEEDED_OFFER_REQUESTS) continue;
            return LINK_NOT_FAST;
        } else {
            link_result result = send_attempt(data, count, type);
            if (result != ATTEMPT_FAILED) return result;
        }
        if (++failed == SEND_ATTEMPTS) return LINK_GAVE_UP;
    }
}

// Header test of a packet that is not a repeat.
static bool header_accepted(int16_t type, int16_t number, int16_t count, int16_t expected,
                            int16_t sequence) {
    if (type != expected || count > 128 || number != sequence) return false;
    if (expected == PKT_PARAM && count != 2) return false;
    // An empty data packet would empty the receiver's write buffer.
    if (expected == PKT_DATA && count == 0) return false;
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
static bool read_body(uint8_t *buffer, int16_t count, int16_t *count_out, uint8_t *sum_out) {
    if (port_read_block(count, buffer) == -2) return false;
    int16_t check = port_get();
    *count_out = count;
    uint8_t sum = 0;
    for (int16_t position = 0; position < count; position++)
        sum = uint8_t(sum + buffer[position]);
    *sum_out = sum;
    return check == sum;
}

// A bad packet, or one under an old number that is not what was accepted there: NAK.
static void refuse_packet() {
    port_put(NAK);
    transfer_stats.recv_errors++;
    link_indicator(-1);
}

link_result packet_receive(uint8_t *buffer, int16_t *count_out, packet_type expected_type,
                           packet_type *type_out) {
    advance_sequence(expected_type);
    const int16_t sequence = link_sequence; // the number this call expects
    int16_t expected = expected_type;
    for (int16_t tries = 1;; tries++) {
        if (!drop_waiting_bytes()) return LINK_ABORTED; // stale bytes of an earlier exchange
        bool offered = expected_type == PKT_NAME && fast_offer();
        port_put(SYN);
        int16_t type, number, count; // the header: type, sequence number, data count
        if ((type = port_get()) == -1 || (number = port_get()) == -1 ||
            (count = port_get()) == -1) {
            link_indicator(0);
            if (expected_type == PKT_NAME) fast_batch_start(); // a quiet line: the batch is over
            if (should_stop()) return LINK_ABORTED;
        } else if (offered && type == FAST_ESC) {
            if (fast_take_acceptance(type, number, count)) {
                link_indicator(1);
                return LINK_FAST;
            }
            if (!refuse_header()) return LINK_ABORTED;
        } else {
            if (end_again(type, number, count, expected)) {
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
                if (tries == RECEIVE_TRIES) return LINK_CANCELLED;
                continue;
            }
            if ((expected == PKT_DATA && type == PKT_END && count == 0) || type == PKT_ABORT ||
                type == PKT_CANCEL)
                expected = type; // for the rest of this call
            if (number > WRAP_ABOVE && sequence < REPEAT_WINDOW)
                number = int16_t(number - 128); // across the wrap from 127 to 0
            bool repeat = is_repeat(type, number, count, sequence);
            // A name in the middle of a file: its sender started again (or another one did),
            // so this file ends unkept and the new one begins, at sequence number 0.
            bool new_name = !repeat && type == PKT_NAME && number == 0 && expected != PKT_NAME;
            if (!repeat &&
                !header_accepted(type, number, count, new_name ? int16_t(PKT_NAME) : expected,
                                 new_name ? int16_t(0) : sequence)) {
                if (!refuse_header()) return LINK_ABORTED;
            } else {
                uint8_t sum = 0;
                bool good = read_body(buffer, count, count_out, &sum);
                if (good && repeat && sum != accepted[number & 127].sum) { // not what was accepted
                    repeat = false;
                    // Another name: a new file; anything else is refused.
                    new_name = type == PKT_NAME;
                    good = new_name;
                }
                if (should_stop() || (link_cancel_reply && !new_name)) {
                    if (type == PKT_END && !repeat) {
                        packet_answer_end(0);
                    } else {
                        port_put(CAN);
                    }
                    return LINK_CANCELLED;
                }
                if (good && type == PKT_END && !repeat) { // answered once the file is kept
                    transfer_stats.recv_packets++;
                    link_indicator(1);
                    *type_out = PKT_END;
                    return LINK_RECEIVED;
                } else if (good) {
                    port_put(ACK);
                    transfer_stats.recv_bytes += uint32_t(count);
                    transfer_stats.recv_packets++;
                    link_indicator(1);
                    if (!repeat) {
                        if (new_name) link_sequence = 0;
                        note_accepted(link_sequence, type, count, sum);
                        *type_out = packet_type(type);
                        return LINK_RECEIVED;
                    }
                } else {
                    refuse_packet();
                }
            }
        }
        if (tries == RECEIVE_TRIES) return LINK_CANCELLED;
    }
}

void (*link_state_report)(int16_t state);

void link_indicator(int16_t state) {
    if (link_state_report) link_state_report(state);
}
