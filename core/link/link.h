// The packet link: one checksummed, numbered packet at a time, paced by the receiver.
#pragma once

#include <cstdint>

enum : uint8_t { SYN = 22, ACK = 6, NAK = 15, CAN = 24 };

enum : int16_t { // packet types
    PKT_NAME = 0,
    PKT_PARAM = 1,
    PKT_DATA = 2,
    PKT_END = 3,
    PKT_CANCEL = 7,
    PKT_ABORT = 8,
};

enum : int16_t { // link result codes
    LINK_GAVE_UP = 5,
    LINK_ACKED = 6,
    LINK_CANCELLED = 7,
    LINK_ABORTED = 8,
};

extern int16_t link_sequence; // 0 .. 127; shared by sending and receiving
// Set by a receiver that cannot keep what it receives: packet_receive answers the next packet it
// reads with CAN instead of ACK or NAK and returns LINK_CANCELLED. The caller clears it.
extern int16_t link_cancel_reply;

// packet_receive returns an end packet (type 3) unanswered: the receiver answers it with
// packet_answer_end once the file is kept (1: ACK) or has failed (0: CAN). The answer is also
// given to every repeat of that end packet that comes while the receiver waits for the next name,
// so a sender that missed it never has the file sent twice. packet_forget_end drops it.
void packet_answer_end(int16_t kept);
void packet_forget_end();

int16_t packet_send(const uint8_t *data, int16_t count, int16_t type);
int16_t packet_receive(uint8_t *buffer, int16_t *count_out, int16_t expected_type);
// The link's state after each packet exchange, 1 good, -1 retry, 0 wait, goes to
// link_state_report when one is set (the transfer events set it for those who follow them).
void link_indicator(int16_t state);
extern void (*link_state_report)(int16_t state);
