// The packet link: one checksummed, numbered packet at a time, paced by the receiver.
#pragma once

#include <cstdint>

enum : uint8_t { SYN = 22, ACK = 6, NAK = 15, CAN = 24 };

// The type byte of a packet, as it goes on the line.
enum packet_type : int16_t {
    PKT_NAME = 0,
    PKT_PARAM = 1,
    PKT_DATA = 2,
    PKT_END = 3,
    PKT_CANCEL = 7,
    PKT_ABORT = 8,
};

// What a call of the link came to. A type of its own, so that a received cancel or abort packet
// (PKT_CANCEL, PKT_ABORT) is never taken for the link's own LINK_CANCELLED or LINK_ABORTED.
enum link_result : int16_t {
    LINK_GAVE_UP = 5,   // packet_send: every attempt failed
    LINK_ACKED = 6,     // packet_send: the receiver replied ACK
    LINK_CANCELLED = 7, // packet_send: the receiver replied CAN; packet_receive: every try
                        // failed, or a key came after a packet was read (CAN sent)
    LINK_ABORTED = 8,   // a key was pressed while the line was silent
    LINK_RECEIVED = 9,  // packet_receive: a packet was accepted, its type given apart
    LINK_FAST = 10,     // a name was asked for or offered, and the fast link was agreed on
                        // instead: it carries the rest of the batch (link/fast.h)
    LINK_NOT_FAST = 11, // packet_send, while fast_needed: the receiver offered no fast link,
                        // and the name did not go
};

extern int16_t link_sequence; // 0 .. 127; shared by sending and receiving
// Set by a receiver that cannot keep what it receives: packet_receive answers the next packet it
// reads with CAN instead of ACK or NAK and returns LINK_CANCELLED. The caller clears it.
extern int16_t link_cancel_reply;

// packet_receive returns an end packet (PKT_END) unanswered: the receiver answers it with
// packet_answer_end once the file is kept (1: ACK) or has failed (0: CAN). The answer is also
// given to every repeat of that end packet that comes while the receiver waits for the next name,
// so a sender that missed it never has the file sent twice. packet_forget_end drops it.
void packet_answer_end(int16_t kept);
void packet_forget_end();

// LINK_ACKED, LINK_GAVE_UP, LINK_CANCELLED or LINK_ABORTED; for a name also LINK_FAST, or
// LINK_NOT_FAST.
link_result packet_send(const uint8_t *data, int16_t count, packet_type type);
// LINK_RECEIVED with the accepted packet's type in type_out, its data in buffer (256 bytes) and
// its count in count_out; or LINK_CANCELLED or LINK_ABORTED, type_out untouched. A cancel or abort
// packet is accepted whatever type is expected.
link_result packet_receive(uint8_t *buffer, int16_t *count_out, packet_type expected_type,
                           packet_type *type_out);
// The link's state after each packet exchange, 1 good, -1 retry, 0 wait, goes to
// link_state_report when one is set (the transfer events set it for those who follow them).
void link_indicator(int16_t state);
extern void (*link_state_report)(int16_t state);
