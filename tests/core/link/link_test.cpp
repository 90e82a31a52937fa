// The packet link against scripted peers: a sender that answers each SYN with the next packet of
// its script, and a receiver that asks, listens and replies as its script says.
#include "common/app.h"
#include "common/stop.h"
#include "layer/layer.h"
#include "link/link.h"
#include "tests/fakes/fake_layer.h"
#include "tests/support/link_reset.h"
#include "tests/support/scripted_peer.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<int>;

// A packet as a sender puts it on the line; sum_delta damages the checksum.
Bytes packet(int type, int seq, const Bytes &data, int sum_delta = 0) {
    // The count byte comes from the data's size unclamped, so a table row can build a packet with
    // 129 data bytes and see it refused for its count.
    Bytes b = {type, seq, int(data.size())};
    int sum = 0;
    for (int d : data) {
        b.push_back(d);
        sum += d;
    }
    // Only the data is summed, not the type, number or count: {1, 2, 3} gives 6, and with
    // sum_delta 1 the receiver reads 7 and finds it wrong. A packet without data has checksum 0,
    // so the delta damages that one too.
    b.push_back((sum + sum_delta) & 0xFF);
    return b;
}

// The sum of the data wraps in the checksum byte: 128 bytes of 255 add up to 32640, which leaves
// 128 after the mask.
Bytes filled(int n, int value) {
    return Bytes(size_t(n), value);
}

// The program's bytes in the text form of the tables: "SYN NAK SYN ACK".
std::string wire(const std::vector<uint8_t> &tx) {
    // Bytes other than the four control codes appear as decimal numbers, so a stray byte from the
    // program shows up in the comparison instead of being skipped.
    std::string s;
    for (uint8_t b : tx) {
        if (!s.empty()) s += ' ';
        switch (b) {
        case SYN: s += "SYN"; break;
        case ACK: s += "ACK"; break;
        case NAK: s += "NAK"; break;
        case CAN: s += "CAN"; break;
        default: s += std::to_string(b);
        }
    }
    return s;
}

// The units are joined by single spaces, as wire() writes them, so the two strings compare
// directly: "SYN NAK" twice gives "SYN NAK SYN NAK".
std::string repeated(const std::string &unit, int times) {
    std::string s;
    for (int i = 0; i < times; i++)
        s += (i ? " " : "") + unit;
    return s;
}

// The link's state as it was last reported; 999 none.
int reported_state = 999;
// Each report overwrites the one before, so a test sees the state the call ended with and not the
// steps on the way.
void record_state(int16_t state) {
    reported_state = state;
}

// What packet_receive came to: LINK_RECEIVED and the type it accepted, or the link's own result.
struct Received {
    // LINK_RECEIVED here goes together with a type; every other result leaves the type at -1.
    link_result result;
    int type; // -1 unless LINK_RECEIVED
    // Both constructors are implicit on purpose of the tables: a row or an EXPECT_EQ can name a
    // packet type (2, PKT_NAME) or a link result (LINK_CANCELLED), and the argument's own type
    // picks the meaning. A plain int always means an accepted packet.
    Received(int accepted) : result(LINK_RECEIVED), type(accepted) {}
    Received(link_result own) : result(own), type(-1) {}
    bool operator==(const Received &) const = default;
};
// GoogleTest finds this by name lookup and uses it in failure messages, where it would otherwise
// dump the struct's raw bytes.
void PrintTo(const Received &r, std::ostream *os) {
    if (r.result == LINK_RECEIVED)
        *os << "type " << r.type;
    else
        *os << "link result " << int(r.result);
}

// packet_receive, its result and the type it accepted as one value.
Received receive(uint8_t *buffer, int16_t *count, int expected) {
    // Left unset, and therefore read below only when the call reports LINK_RECEIVED.
    packet_type type;
    link_result r = packet_receive(buffer, count, packet_type(expected), &type);
    return r == LINK_RECEIVED ? Received(type) : Received(r);
}

// The base of the tests below. Those that run several rounds in one test body call SetUp
// themselves, since GoogleTest runs it only once for the whole body.
class Link : public ::testing::Test {
  protected:
    void SetUp() override {
        support::reset_scripted_peer();
        reported_state = 999;
        link_state_report = record_state;
    }
    // The report hook is a global pointer, so it is taken back here and does not outlive the test.
    void TearDown() override { link_state_report = nullptr; }
};

// ---- receiving: a scripted sender ----

struct Sender {
    std::deque<Bytes> answers; // one per SYN; an empty one stays silent
    int key_at = -1;           // answer after which a key is waiting
    Bytes trickle;             // after a NAK: bytes that arrive one every tenth poll
    // Counts the SYNs answered so far. It is not reset by install(), so a peer installed a second
    // time does not reach the same key_at again.
    int answered = 0;
    // What is left of the trickle to deliver. A NAK fills it afresh and the poll hook empties it
    // from the front.
    std::deque<int> late;
    // Moves only while late holds something, because the test for an empty queue comes first in
    // the poll hook.
    long polls = 0;

    // The hooks keep a pointer to this object, so it has to live as long as the link uses the port
    // with them. Installing another peer replaces both hooks.
    void install() {
        fake::port.on_tx = [this](uint8_t b) {
            if (b == NAK) late.assign(trickle.begin(), trickle.end());
            // With the script used up, further SYNs meet silence, which the link counts as failed
            // tries until it stops by itself.
            if (b != SYN || answers.empty()) return;
            for (int x : answers.front())
                fake::port.rx.push_back(x);
            answers.pop_front();
            // The key arrives after the answer's bytes are queued, so the link finds a whole
            // packet and a key together. The count is compared before it is raised: key_at 0 means
            // the first answer, and -1 never matches.
            if (answered++ == key_at) fake::push_key('k');
        };
        // The ten polls between two bytes make a line that pauses but is not finished, which is
        // what a drain has to tell from real silence.
        fake::port.on_poll = [this] {
            if (!late.empty() && ++polls % 10 == 0) {
                fake::port.rx.push_back(late.front());
                late.pop_front();
            }
        };
    }
};

// One call of packet_receive: the state it starts from, what the sender answers to each SYN, and
// what must come back, go out on the wire and be counted.
struct ReceiveCase {
    const char *name;
    // Each goes through accept_before in this order, so the link remembers them as real packets it
    // took, not as state poked in by the test.
    std::vector<Bytes> accepted; // packets the link took before the call, each at its number
    int expected;                // expected type
    int seq;                     // S, the sequence number the call expects
    std::vector<Bytes> answers;
    Received result;
    const char *wire;
    int count; // count_out after an accepted packet
    // The counts of the tested call alone. Repeats count as packets and bytes as well: a repeat of
    // 128 bytes followed by a good packet of 3 gives 131 bytes in 2 packets. Errors equal the NAKs
    // sent, so silence adds none.
    uint32_t bytes, packets, errors;
    // Handed to Sender::key_at: the index of the answer that comes with a key press.
    int key_at = -1;
    // Sets link_cancel_reply, with which an acceptable data packet is answered with CAN in place
    // of ACK, while a refused header still gets its NAK.
    bool cancel_reply = false;
    // Goes to the fake port and is switched on only for the row whose packet carries a marked line
    // error.
    bool block_errors = false;
};
// Keeps failure messages to the row's name; the whole struct would bury it.
void PrintTo(const ReceiveCase &c, std::ostream *os) {
    *os << c.name;
}

class ReceiveTable : public Link, public ::testing::WithParamInterface<ReceiveCase> {};

// The link takes packet p (type, seq, ...) as the one it expects; what it sent and counted for
// it is forgotten.
void accept_before(const Bytes &p) {
    // This peer goes out of scope with the function while its hooks stay on the port, so the
    // caller must install its own peer before the next link call.
    Sender before;
    before.answers = {p};
    before.install();
    // link_sequence holds the number before the one the next call expects, modulo 128. Adding 127
    // steps back by one without going negative: 5 becomes 4, and 0 becomes 127.
    link_sequence = int16_t((p[1] + 127) & 127);
    uint8_t buffer[256];
    int16_t count;
    // A failed ASSERT leaves only this helper; the calling test goes on and fails in its own
    // checks.
    ASSERT_EQ(receive(buffer, &count, p[0]), p[0]);
    // Wire text and counters start empty again, so the tables list only what the tested call does.
    // What the link remembers of the packet stays.
    fake::port.tx.clear();
    transfer_stats = {};
}

// The order matters: earlier packets first, then the peer, the switches and the sequence number,
// then the call. The earlier packets need a plain link that acknowledges them, and they move
// link_sequence themselves.
TEST_P(ReceiveTable, Exchange) {
    const ReceiveCase &c = GetParam();
    for (const Bytes &p : c.accepted)
        accept_before(p);
    Sender peer;
    peer.answers.assign(c.answers.begin(), c.answers.end());
    peer.key_at = c.key_at;
    peer.install();
    fake::port.block_errors = c.block_errors;
    // Set only now, since with it on accept_before would get LINK_CANCELLED instead of its packet.
    link_cancel_reply = c.cancel_reply;
    link_sequence = int16_t((c.seq + 127) & 127);
    uint8_t buffer[256];
    int16_t count = -1;
    EXPECT_EQ(receive(buffer, &count, c.expected), c.result);
    EXPECT_EQ(wire(fake::port.tx), c.wire);
    // The number stands at S after the call whether the packet was taken, cancelled or aborted.
    // Names are the exception: expecting one, or taking one where something else was expected,
    // leaves it at 0, so the next packet is number 1.
    EXPECT_EQ(link_sequence, c.expected == PKT_NAME || c.result.type == PKT_NAME ? 0 : c.seq);
    // Without an accepted packet the count has no meaning for the caller and is not compared.
    if (c.result.result == LINK_RECEIVED) {
        EXPECT_EQ(count, c.count);
    }
    EXPECT_EQ(transfer_stats.recv_bytes, c.bytes);
    EXPECT_EQ(transfer_stats.recv_packets, c.packets);
    EXPECT_EQ(transfer_stats.recv_errors, c.errors);
}

// The bytes 2, 5, 3, 1, 2, 3, 6. Rows that expect data under number 5 put it last, so that a
// refusal is followed by a packet that ends the call.
const Bytes good5 = packet(2, 5, {1, 2, 3});
// The mark sits in bit 8, above the byte's value, which is why packets are vectors of int. At
// index 4 of packet(2, 5, {1, 2}) the second data byte is marked but still reads 2, and the
// checksum 3 still fits: only the mark can cause the refusal.
Bytes with_error_at(Bytes b, size_t i) {
    b[i] |= 0x100;
    return b;
}

// A row reads: name, packets taken before, expected type, S, answers, result, wire, count, then
// bytes, packets and errors. DataAccepted expects type 2 under 5 and gets good5: type 2, "SYN
// ACK", count 3, 3 bytes, 1 packet, no error. In EndSubstitutionHoldsForTheCall the end packet
// numbered 6 is refused, yet from then on the call waits for an end packet: good5 gets a NAK
// although it was expected at first, and the end packet numbered 5 finishes the call.
// AbortWithNextSequenceStaysExpected shows the same for an abort.
INSTANTIATE_TEST_SUITE_P(
    Link, ReceiveTable,
    ::testing::Values(
        ReceiveCase{"DataAccepted", {}, 2, 5, {good5}, 2, "SYN ACK", 3, 3, 1, 0},
        ReceiveCase{
            "NameStartsAtZero", {}, 0, 0, {packet(0, 0, {'A', 0})}, 0, "SYN ACK", 2, 2, 1, 0},
        ReceiveCase{"NameWithSequenceOneRefused",
                    {},
                    0,
                    0,
                    {packet(0, 1, {'A', 0}), packet(0, 0, {'B', 0})},
                    0,
                    "SYN NAK SYN ACK",
                    2,
                    2,
                    1,
                    1},
        ReceiveCase{"WrongTypeRefused",
                    {},
                    0,
                    0,
                    {packet(1, 0, {1, 0}), packet(0, 0, {'A', 0})},
                    0,
                    "SYN NAK SYN ACK",
                    2,
                    2,
                    1,
                    1},
        ReceiveCase{"ParamWithThreeBytesRefused",
                    {},
                    1,
                    1,
                    {packet(1, 1, {1, 2, 3}), packet(1, 1, {4, 5})},
                    1,
                    "SYN NAK SYN ACK",
                    2,
                    2,
                    1,
                    1},
        // The end packet is taken unanswered: the receiver answers it once the file is kept.
        ReceiveCase{"EndWhileDataExpected", {}, 2, 5, {packet(3, 5, {})}, 3, "SYN", 0, 0, 1, 0},
        ReceiveCase{"EndWithDataRefused",
                    {},
                    2,
                    5,
                    {packet(3, 5, {7}), good5},
                    2,
                    "SYN NAK SYN ACK",
                    3,
                    3,
                    1,
                    1},
        ReceiveCase{"EmptyDataPacketRefused",
                    {},
                    2,
                    5,
                    {packet(2, 5, {}), good5},
                    2,
                    "SYN NAK SYN ACK",
                    3,
                    3,
                    1,
                    1},
        ReceiveCase{"CountAbove128Refused",
                    {},
                    2,
                    5,
                    {packet(2, 5, filled(129, 1)), good5},
                    2,
                    "SYN NAK SYN ACK",
                    3,
                    3,
                    1,
                    1},
        ReceiveCase{"Full128Accepted",
                    {},
                    2,
                    5,
                    {packet(2, 5, filled(128, 255))},
                    2,
                    "SYN ACK",
                    128,
                    128,
                    1,
                    0},
        ReceiveCase{"EndSubstitutionHoldsForTheCall",
                    {},
                    2,
                    5,
                    {packet(3, 6, {}), good5, packet(3, 5, {})},
                    3,
                    "SYN NAK SYN NAK SYN",
                    0,
                    0,
                    1,
                    2},
        ReceiveCase{"AbortAccepted", {}, 2, 5, {packet(8, 5, {})}, 8, "SYN ACK", 0, 0, 1, 0},
        ReceiveCase{"CancelAccepted", {}, 1, 3, {packet(7, 3, {})}, 7, "SYN ACK", 0, 0, 1, 0},
        ReceiveCase{"AbortWithNextSequenceStaysExpected",
                    {},
                    2,
                    5,
                    {packet(8, 6, {}), good5, packet(8, 5, {})},
                    8,
                    "SYN NAK SYN NAK SYN ACK",
                    0,
                    0,
                    1,
                    2},
        ReceiveCase{"AbortIsNeverARepeat",
                    {},
                    2,
                    5,
                    {packet(8, 4, {}), packet(8, 5, {})},
                    8,
                    "SYN NAK SYN ACK",
                    0,
                    0,
                    1,
                    1},
        // A repeat is the packet accepted under its number, sent again: acknowledged, counted
        // and dropped.
        ReceiveCase{"RepeatOfWhatWasAccepted",
                    {packet(2, 4, filled(128, 7))},
                    2,
                    5,
                    {packet(2, 4, filled(128, 7)), good5},
                    2,
                    "SYN ACK SYN ACK",
                    3,
                    131,
                    2,
                    0},
        // Anything else under an old number is refused: another type, other data, or a number
        // under which nothing was accepted (a new sender's packets after one that died).
        ReceiveCase{"OldNumberOtherTypeRefused",
                    {packet(2, 4, {1, 0})},
                    2,
                    5,
                    {packet(1, 4, {1, 0}), good5},
                    2,
                    "SYN NAK SYN ACK",
                    3,
                    3,
                    1,
                    1},
        ReceiveCase{"OldNumberOtherDataRefused",
                    {packet(2, 4, {1, 2})},
                    2,
                    5,
                    {packet(2, 4, {1, 3}), good5},
                    2,
                    "SYN NAK SYN ACK",
                    3,
                    3,
                    1,
                    1},
        ReceiveCase{"OldNumberNothingAcceptedRefused",
                    {},
                    2,
                    5,
                    {packet(2, 4, {1}), good5},
                    2,
                    "SYN NAK SYN ACK",
                    3,
                    3,
                    1,
                    1},
        ReceiveCase{"BadRepeat",
                    {packet(2, 4, {1})},
                    2,
                    5,
                    {packet(2, 4, {1}, 1), good5},
                    2,
                    "SYN NAK SYN ACK",
                    3,
                    3,
                    1,
                    1},
        // The name again before its first word: its acknowledgement was lost.
        ReceiveCase{"NameAgainBeforeTheWordsIsARepeat",
                    {packet(0, 0, {'A', 0})},
                    1,
                    1,
                    {packet(0, 0, {'A', 0}), packet(1, 1, {1, 0})},
                    1,
                    "SYN ACK SYN ACK",
                    2,
                    4,
                    2,
                    0},
        // Another name, or any name once a word was taken, starts a new file at number 0.
        ReceiveCase{"OtherNameBeforeTheWordsStartsAFile",
                    {packet(0, 0, {'A', 0})},
                    1,
                    1,
                    {packet(0, 0, {'B', 0})},
                    0,
                    "SYN ACK",
                    2,
                    2,
                    1,
                    0},
        ReceiveCase{"SameNameAfterAWordStartsAFile",
                    {packet(0, 0, {'A', 0}), packet(1, 1, {1, 0})},
                    1,
                    2,
                    {packet(0, 0, {'A', 0})},
                    0,
                    "SYN ACK",
                    2,
                    2,
                    1,
                    0},
        ReceiveCase{"NameInTheDataStartsAFile",
                    {packet(0, 0, {'A', 0}), packet(2, 4, {1})},
                    2,
                    5,
                    {packet(0, 0, {'A', 0})},
                    0,
                    "SYN ACK",
                    2,
                    2,
                    1,
                    0},
        // A receiver that cannot keep this file still takes the next one.
        ReceiveCase{"NameInTheDataNotCancelled",
                    {packet(0, 0, {'A', 0})},
                    2,
                    5,
                    {packet(0, 0, {'B', 0})},
                    0,
                    "SYN ACK",
                    2,
                    2,
                    1,
                    0,
                    -1,
                    true},
        ReceiveCase{"NameInTheDataWithSequenceOneRefused",
                    {},
                    2,
                    5,
                    {packet(0, 1, {'B', 0}), good5},
                    2,
                    "SYN NAK SYN ACK",
                    3,
                    3,
                    1,
                    1},
        ReceiveCase{"BadChecksum",
                    {},
                    2,
                    5,
                    {packet(2, 5, {1, 2}, 1), good5},
                    2,
                    "SYN NAK SYN ACK",
                    3,
                    3,
                    1,
                    1},
        ReceiveCase{"MissingChecksum",
                    {},
                    2,
                    5,
                    {{2, 5, 2, 1, 2}, good5},
                    2,
                    "SYN NAK SYN ACK",
                    3,
                    3,
                    1,
                    1},
        ReceiveCase{"ShortData", {}, 2, 5, {{2, 5, 4, 1}, good5}, 2, "SYN NAK SYN ACK", 3, 3, 1, 1},
        ReceiveCase{"LineErrorInTheData",
                    {},
                    2,
                    5,
                    {with_error_at(packet(2, 5, {1, 2}), 4), good5},
                    2,
                    "SYN NAK SYN ACK",
                    3,
                    3,
                    1,
                    1,
                    -1,
                    false,
                    true},
        ReceiveCase{
            "SilenceThenPacket", {}, 2, 5, {{}, {2}, good5}, 2, "SYN SYN SYN ACK", 3, 3, 1, 0},
        ReceiveCase{"KeyAfterGoodPacketGivesCan",
                    {},
                    2,
                    5,
                    {good5},
                    LINK_CANCELLED,
                    "SYN CAN",
                    0,
                    0,
                    0,
                    0,
                    0},
        ReceiveCase{"KeyAfterBadPacketGivesCan",
                    {},
                    2,
                    5,
                    {packet(2, 5, {1}, 1)},
                    LINK_CANCELLED,
                    "SYN CAN",
                    0,
                    0,
                    0,
                    0,
                    0},
        ReceiveCase{"KeyAfterRepeatGivesCan",
                    {packet(2, 4, {1})},
                    2,
                    5,
                    {packet(2, 4, {1})},
                    LINK_CANCELLED,
                    "SYN CAN",
                    0,
                    0,
                    0,
                    0,
                    0},
        ReceiveCase{"KeyOnSilenceAborts", {}, 2, 5, {{}}, LINK_ABORTED, "SYN", 0, 0, 0, 0, 0},
        // The drain after a refused header looks at the keyboard: a talking line cannot hold it.
        ReceiveCase{"KeyOnRefusedHeaderEndsTheDrain",
                    {},
                    2,
                    5,
                    {packet(2, 6, {1}), {}},
                    LINK_ABORTED,
                    "SYN NAK",
                    0,
                    0,
                    0,
                    1,
                    0},
        ReceiveCase{"CancelReplyInsteadOfAck",
                    {},
                    2,
                    5,
                    {good5},
                    LINK_CANCELLED,
                    "SYN CAN",
                    0,
                    0,
                    0,
                    0,
                    -1,
                    true},
        ReceiveCase{"CancelReplyNotForARefusedHeader",
                    {},
                    2,
                    5,
                    {packet(2, 6, {1}), good5},
                    LINK_CANCELLED,
                    "SYN NAK SYN CAN",
                    0,
                    0,
                    0,
                    1,
                    -1,
                    true}),
    [](const auto &info) { return std::string(info.param.name); });

// For every sequence number Q of a data packet accepted before: the call expecting S takes
// Q = S, acknowledges and drops the numbers of the window before S, and refuses the rest.
struct WindowCase {
    // S, the number the tested call expects.
    int seq;
    // The numbers acknowledged as repeats. All others except S must be refused, so a window that
    // is too wide fails as surely as one that is too narrow.
    std::vector<int> repeats;
};
void PrintTo(const WindowCase &c, std::ostream *os) {
    *os << "S=" << c.seq;
}
class RepeatWindow : public Link, public ::testing::WithParamInterface<WindowCase> {};

// Each Q gets a round of its own from a fresh state, because the answer to one old number must not
// depend on another tried before it.
TEST_P(RepeatWindow, EverySequenceNumber) {
    const WindowCase &c = GetParam();
    for (int q = 0; q < 128; q++) {
        SCOPED_TRACE("Q=" + std::to_string(q));
        SetUp();
        // Numbers are taken in rising order, so for S = 5 the packets 0 to 4 are followed by 122
        // others and must still be recognised afterwards. S itself is left out, so nothing was
        // taken under the number the call waits for.
        for (int r = 0; r < 128; r++) // the same packet accepted under every other number
            if (r != c.seq) accept_before(packet(2, r, {1, 2, 3}));
        Sender peer;
        // The second packet differs in length so that the count tells which one the call returned:
        // 3 for the packet under Q, 2 for the one that follows after Q was dropped or refused.
        peer.answers = {packet(2, q, {1, 2, 3}), packet(2, c.seq, {9, 9})};
        peer.install();
        // Needed after the loop above, which left the link at the last number it took.
        link_sequence = int16_t((c.seq + 127) & 127);
        uint8_t buffer[256];
        int16_t count;
        ASSERT_EQ(receive(buffer, &count, PKT_DATA), 2);
        bool repeat = std::find(c.repeats.begin(), c.repeats.end(), q) != c.repeats.end();
        if (q == c.seq) {
            EXPECT_EQ(wire(fake::port.tx), "SYN ACK");
            EXPECT_EQ(count, 3);
        } else {
            // Either way the link asks again and takes the second packet; only the first reply
            // differs. A repeat counts as a received packet, a refused number as an error.
            EXPECT_EQ(wire(fake::port.tx), repeat ? "SYN ACK SYN ACK" : "SYN NAK SYN ACK");
            EXPECT_EQ(count, 2);
            EXPECT_EQ(transfer_stats.recv_packets, repeat ? 2u : 1u);
            EXPECT_EQ(transfer_stats.recv_errors, repeat ? 0u : 1u);
        }
    }
}

// The window is the nine numbers before S, modulo 128: S = 5 takes 124 to 127 and 0 to 4, S = 10
// takes 1 to 9 and refuses 0. Right after a name it is shorter, starting at 121: seven numbers for
// S = 0, eight for S = 1.
INSTANTIATE_TEST_SUITE_P(
    Link, RepeatWindow,
    ::testing::Values(WindowCase{0, {121, 122, 123, 124, 125, 126, 127}},
                      WindowCase{1, {121, 122, 123, 124, 125, 126, 127, 0}},
                      WindowCase{5, {124, 125, 126, 127, 0, 1, 2, 3, 4}},
                      WindowCase{9, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
                      WindowCase{10, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
                      WindowCase{127, {118, 119, 120, 121, 122, 123, 124, 125, 126}}));

TEST_F(Link, RefusedHeaderDrainsUntilTheLineFallsSilent) {
    Sender peer;
    // The call expects 5, so the header numbered 6 is refused. That NAK starts the trickle, and
    // good5 waits for the next SYN.
    peer.answers = {packet(2, 6, {1, 2}), good5};
    peer.trickle = {SYN, 2, 5, 3, 1, 2, 3, 6}; // would pass for a packet if it were not drained
    peer.install();
    link_sequence = 4;
    uint8_t buffer[256];
    int16_t count;
    EXPECT_EQ(receive(buffer, &count, PKT_DATA), 2);
    EXPECT_EQ(wire(fake::port.tx), "SYN NAK SYN ACK");
    // All eight bytes must have arrived by the end, which shows that the link kept polling through
    // the gaps. The single error below shows that none of them was judged as a packet of its own.
    EXPECT_TRUE(peer.late.empty());
    EXPECT_EQ(transfer_stats.recv_errors, 1u);
}

// Forty failed tries in one call cancel it; a packet at the fortieth is still taken.
TEST_F(Link, FortyFailedTries) {
    // The two ways a try fails: no answer, which costs a SYN and counts no error, and a damaged
    // packet, which costs SYN and NAK and counts one.
    struct {
        Bytes failure;
        std::string unit;
        uint32_t errors_each;
    } failures[] = {{{}, "SYN", 0}, {packet(2, 5, {1}, 1), "SYN NAK", 1}};
    // Both sides of the limit. With 39 failures the good packet comes at the fortieth try; with 40
    // it is still in the script, but no SYN may ask for it.
    for (auto &f : failures)
        for (int failed : {39, 40}) {
            SCOPED_TRACE(f.unit + " x" + std::to_string(failed));
            SetUp();
            Sender peer;
            peer.answers.assign(size_t(failed), f.failure);
            peer.answers.push_back(good5);
            peer.install();
            link_sequence = 4;
            uint8_t buffer[256];
            int16_t count;
            Received r = receive(buffer, &count, PKT_DATA);
            if (failed == 40) {
                EXPECT_EQ(r, LINK_CANCELLED);
                // Exactly forty tries and nothing after them: this cancellation sends no CAN,
                // unlike one caused by a key beside a packet.
                EXPECT_EQ(wire(fake::port.tx), repeated(f.unit, 40));
            } else {
                EXPECT_EQ(r, PKT_DATA);
                EXPECT_EQ(wire(fake::port.tx), repeated(f.unit, 39) + " SYN ACK");
            }
            EXPECT_EQ(transfer_stats.recv_errors, f.errors_each * uint32_t(failed));
        }
}

// The end packet is answered when the receiver says so, and a sender that missed the answer and
// sends the end packet again while the receiver waits for the next name gets the same answer,
// not a NAK that would make it send the whole file again.
TEST_F(Link, EndPacketAnsweredOnceKeptAndAgainForItsRepeats) {
    for (int kept : {1, 0}) {
        SCOPED_TRACE(kept ? "kept" : "not kept");
        SetUp();
        const char *answer = kept ? "ACK" : "CAN";
        Sender peer;
        // The first packet ends the data call. The others meet the wait for a name: the same end
        // packet again, one with checksum 1 where 0 is right, and at last a name.
        peer.answers = {packet(3, 9, {}), packet(3, 9, {}), packet(3, 9, {}, 1),
                        packet(0, 0, {'A', 0})};
        peer.install();
        link_sequence = 8;
        uint8_t buffer[256];
        int16_t count;
        ASSERT_EQ(receive(buffer, &count, PKT_DATA), PKT_END);
        // The end packet is in but nothing has been said about it, since the link cannot know yet
        // whether the file was kept.
        EXPECT_EQ(wire(fake::port.tx), "SYN");
        // Sends the answer and makes the link remember it: ACK for 1, CAN for 0. The next call
        // repeats it without asking the caller again.
        packet_answer_end(int16_t(kept));
        EXPECT_EQ(wire(fake::port.tx), std::string("SYN ") + answer);
        ASSERT_EQ(receive(buffer, &count, PKT_NAME), PKT_NAME);
        // Two repeats answered alike, one with a bad checksum refused, then the next name.
        EXPECT_EQ(wire(fake::port.tx),
                  std::string("SYN ") + answer + " SYN " + answer + " SYN NAK SYN ACK");
        // The end packet, its repeat and the name; the damaged one is the single error.
        EXPECT_EQ(transfer_stats.recv_packets, 3u);
        EXPECT_EQ(transfer_stats.recv_errors, 1u);

        // Once forgotten (a new file has begun), such a packet is refused like any other.
        packet_forget_end();
        fake::port.tx.clear();
        // The hooks still point at this peer, so a new script is enough and no second install is
        // needed.
        peer.answers = {packet(3, 9, {}), packet(0, 0, {'B', 0})};
        ASSERT_EQ(receive(buffer, &count, PKT_NAME), PKT_NAME);
        EXPECT_EQ(wire(fake::port.tx), "SYN NAK SYN ACK");
    }
}

// Here the link itself answers the end packet with CAN because of the key, without
// packet_answer_end, and must remember that answer just the same.
TEST_F(Link, KeyOnTheEndPacketIsTheAnswerForItsRepeatsToo) {
    Sender peer;
    peer.answers = {packet(3, 9, {}), packet(3, 9, {}), packet(0, 0, {'A', 0})};
    peer.key_at = 0;
    peer.install();
    link_sequence = 8;
    uint8_t buffer[256];
    int16_t count;
    ASSERT_EQ(receive(buffer, &count, PKT_DATA), LINK_CANCELLED);
    // The key is still waiting after the cancelled call and would stop the next one too, so the
    // fake is cleared. That takes the hooks as well, hence the second install. The peer keeps its
    // place in the script, and its answered count is past key_at.
    fake::reset();
    peer.install();
    ASSERT_EQ(receive(buffer, &count, PKT_NAME), PKT_NAME);
    EXPECT_EQ(wire(fake::port.tx), "SYN CAN SYN ACK");
}

// A line that never falls silent (noise at line rate, a flood of SYN, an echo) cannot hold off
// a stop: a key, or a scripted run's stop rule, ends sending and receiving within a few bytes,
// wherever the link drains. A key stays for the menu; the rule's stop takes no key.
bool rule_stops = false;
// A plain function reading a namespace variable, since the rule is handed over as a function
// pointer and cannot capture a test's locals.
bool stop_rule() {
    return rule_stops;
}

TEST_F(Link, StopEndsTheCallUnderAStreamThatNeverStops) {
    struct Stream {
        const char *name;
        // The garbage stream steps by 37, which is odd, so every 256 bytes it passes through all
        // byte values, the control codes among them. The header flood repeats 1, 200, 200, which
        // read as a header announces more data than a packet may hold.
        std::function<int(long)> byte; // the n-th byte of the stream
    } streams[] = {
        {"garbage", [](long n) { return int((n * 37 + 11) & 0xFF); }},
        {"syn flood", [](long) { return int(SYN); }},
        {"header flood", [](long n) { return n % 3 == 0 ? 1 : 200; }},
    };
    // Twelve rounds: two kinds of stop, three streams, sending and receiving.
    for (bool by_rule : {false, true})
        for (const Stream &st : streams)
            for (bool sending : {false, true}) {
                SCOPED_TRACE(std::string(st.name) + (sending ? ", sending" : ", receiving") +
                             (by_rule ? ", the stop rule" : ", a key"));
                SetUp();
                // The round before may have left the flag set, so it is cleared before the rule is
                // installed, or the call would stop before the stream has run.
                rule_stops = false;
                set_stop_rule(by_rule ? stop_rule : nullptr);
                // n counts the stream's bytes so far; after_stop is -1 until the stop is given and
                // then counts polls.
                long n = 0, after_stop = -1;
                fake::port.on_poll = [&] {
                    // One byte is added per poll while fewer than four wait, so the line does not
                    // fall silent and the queue does not grow without bound.
                    if (fake::port.rx.size() < 4) fake::port.rx.push_back(st.byte(n++));
                    // n can stay at 5000 over several polls while the queue is full; the second
                    // condition keeps the key from being pushed each time.
                    if (n == 5000 && after_stop < 0) {
                        if (by_rule)
                            rule_stops = true;
                        else
                            fake::push_key('k');
                        after_stop = 0;
                    }
                    // The way out of a call that ignores the stop: after 2000 further polls the
                    // exception leaves through the link's own code, so the test fails instead of
                    // hanging.
                    if (after_stop >= 0 && ++after_stop > 2000) throw std::runtime_error("no end");
                };
                // The data to send in one kind of round and the space to receive into in the
                // other.
                uint8_t buffer[256] = {1, 2, 3};
                int16_t count;
                packet_type type;
                // Stays -1 when the call ended by the exception; the failure is then already
                // reported and the result is not judged.
                int16_t r = -1;
                try {
                    r = sending ? packet_send(buffer, 3, PKT_DATA)
                                : packet_receive(buffer, &count, PKT_DATA, &type);
                } catch (const std::runtime_error &) {
                    ADD_FAILURE() << "the stop did not end the call";
                }
                // Reached after an exception too, so the rule does not carry over into the next
                // round or test.
                set_stop_rule(nullptr);
                if (r != -1) {
                    // More than one result is right, since a stream can hold a CAN or use up the
                    // attempts at the moment the stop takes effect.
                    EXPECT_TRUE(r == LINK_ABORTED || r == LINK_CANCELLED || r == LINK_GAVE_UP) << r;
                }
                // In the rounds with a key this also shows that the call lasted until the 5000th
                // byte: had it returned earlier, no key would have been pushed.
                EXPECT_EQ(fake::keys_waiting(), !by_rule) << "a key stays for the menu";
            }
}

// ---- sending: a scripted receiver ----

// One attempt of the receiver: stay silent for a whole wait, or ask (after some bytes that are
// not SYN) and then reply, stay silent (-1) or speak before the checksum.
enum Kind { SILENT, REPLY, EARLY };
struct Attempt {
    Kind kind;
    // Used by REPLY alone; -1 means the whole packet is heard and then left unanswered.
    int reply = ACK;
    int junk = 0;       // bytes other than SYN before the SYN
    int extra_syns = 0; // further SYNs queued behind the first
    // Pushed when the attempt begins, before any of its bytes reach the line.
    bool key = false;   // a key is waiting from the start of this attempt
};
Attempt silent(bool key = false) {
    return {SILENT, -1, 0, 0, key};
}
Attempt reply(int r) {
    return {REPLY, r};
}

// A state machine driven by the link's own calls. Polls start attempts: begin() queues the SYN and
// goes to LISTENING, or to QUIET for a silent one. Sent bytes are then collected until the packet
// is whole, and the reply returns it to IDLE. SPOKEN lasts until the sender has read the early
// byte, and DONE stays silent for good.
struct Receiver {
    std::vector<Attempt> script;
    size_t at = 0;
    enum { IDLE, QUIET, LISTENING, SPOKEN, DONE } state = IDLE;
    // Polls still to pass in the QUIET state.
    long quiet = 0;
    std::vector<uint8_t> heard;
    std::vector<std::string> packets; // "type/seq/count/checksum", "-" for a withheld checksum

    // Only marks the attempt as over. The next one begins at a poll that finds the line empty, so
    // its SYN cannot arrive before the sender has read the reply.
    void next() {
        at++;
        state = IDLE;
    }
    void begin() {
        // A script that is too short turns into endless silence, and the link then gives up by
        // itself.
        if (at == script.size()) {
            state = DONE;
            return;
        }
        const Attempt &a = script[at];
        if (a.key) fake::push_key('k');
        if (a.kind == SILENT) {
            state = QUIET;
            // As many polls as one wait of the link lasts, so a silent attempt uses up exactly one
            // of its waits.
            quiet = fake::port.poll_limit;
            return;
        }
        // The junk begins with an ACK, so a sender that took it for a reply before sending
        // anything would be caught.
        for (int i = 0; i < a.junk; i++)
            fake::port.rx.push_back(i % 2 ? 'x' : int(ACK));
        // The bound is inclusive: there is always one SYN, and extra_syns = 3 queues four.
        for (int i = 0; i <= a.extra_syns; i++)
            fake::port.rx.push_back(SYN);
        heard.clear();
        state = LISTENING;
    }
    // The data itself is not kept, only its count and checksum. abc under number 5 becomes
    // "2/5/3/6", or "2/5/3/-" when the sender was stopped before the checksum.
    void record(bool with_checksum) {
        packets.push_back(std::to_string(heard[0]) + "/" + std::to_string(heard[1]) + "/" +
                          std::to_string(heard[2]) + "/" +
                          (with_checksum ? std::to_string(heard.back()) : "-"));
    }
    void install() {
        fake::port.on_poll = [this] {
            // These tests run in order within one poll: a receiver that has spoken can move on and
            // begin its next attempt at once, and a silence begun here already counts this poll.
            if (state == SPOKEN && fake::port.rx.empty()) next();
            if (state == IDLE && fake::port.rx.empty()) begin();
            if (state == QUIET && --quiet == 0) next();
        };
        fake::port.on_tx = [this](uint8_t b) {
            // A sender must hold back the checksum once the receiver speaks. Whatever it sends
            // after that is added to the record, which then no longer matches the expected text.
            if (state == SPOKEN) packets.back() += " then " + std::to_string(b);
            if (state != LISTENING) return;
            heard.push_back(b);
            // The count is the third byte, so the packet's length is unknown before it.
            if (heard.size() < 3) return;
            size_t n = heard[2];
            const Attempt &a = script[at];
            // Three header bytes and the data are in, six for abc, and only the checksum is due:
            // the last moment to interrupt.
            if (a.kind == EARLY && heard.size() == 3 + n) {
                fake::port.rx.push_back('x');
                record(false);
                state = SPOKEN;
            } else if (heard.size() == 4 + n) {
                record(true);
                if (a.reply >= 0) {
                    fake::port.rx.push_back(a.reply);
                    next();
                } else {
                    // The receiver stays silent for a whole wait. A SYN sent sooner would reach
                    // the sender while it still waits for its reply, and the case would no longer
                    // be one of no answer.
                    state = QUIET;
                    quiet = fake::port.poll_limit;
                }
            }
        };
    }
};

std::vector<Attempt> times(int n, Attempt a) {
    return std::vector<Attempt>(size_t(n), a);
}
// Lets a row join stretches of a script, as in times(19, silent()) + times(1, reply(ACK)).
std::vector<Attempt> operator+(std::vector<Attempt> a, const std::vector<Attempt> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<std::string> copies(int n, const std::string &p) {
    return std::vector<std::string>(size_t(n), p);
}

struct SendCase {
    const char *name;
    int seq_before; // link_sequence before the call
    int type;
    Bytes data;
    std::vector<Attempt> script;
    link_result result;
    // Every transmission in order, in the text form of Receiver::record; empty when the receiver
    // never asked.
    std::vector<std::string> packets;
    // Bytes and packets count once, on the ACK, however often the packet went out. Retries count
    // each transmission that failed, the last one before giving up included, but not waits without
    // a SYN.
    uint32_t bytes, packets_acked, retries;
    // The last state reported: 1 after an ACK, -1 when the call ends on a NAK or CAN, 0 when it
    // ends with no reply at all.
    int indicator;
};
void PrintTo(const SendCase &c, std::ostream *os) {
    *os << c.name;
}
class SendTable : public Link, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendTable, Exchange) {
    const SendCase &c = GetParam();
    Receiver peer;
    peer.script = c.script;
    peer.install();
    // The call sends the number after this one: 4 gives 5 and 127 wraps to 0, while a name goes
    // out as number 0 even after 77.
    link_sequence = int16_t(c.seq_before);
    std::vector<uint8_t> data(c.data.begin(), c.data.end());
    EXPECT_EQ(packet_send(data.data(), int16_t(data.size()), packet_type(c.type)), c.result);
    EXPECT_EQ(peer.packets, c.packets);
    EXPECT_EQ(transfer_stats.sent_bytes, c.bytes);
    EXPECT_EQ(transfer_stats.sent_packets, c.packets_acked);
    EXPECT_EQ(transfer_stats.sent_retries, c.retries);
    EXPECT_EQ(reported_state, c.indicator);
}

const Bytes abc = {1, 2, 3};
const std::string p5 = "2/5/3/6";
// The reply keeps its default and is not used: an EARLY attempt is over before the checksum that
// would bring it.
const Attempt early = {EARLY};

// All failures share one limit of twenty attempts: MixedFailuresGiveUp reaches it with 10 silent
// waits, 5 NAKs, 4 missing replies and 1 interruption, and its retries are the 10 that followed a
// SYN. Nineteen silent waits still leave room for an ACK, and 500 stray bytes before a SYN use up
// no attempt. The last two rows show where a key counts: it ends a wait for SYN that stays silent,
// but not a call whose receiver keeps asking.
INSTANTIATE_TEST_SUITE_P(
    Link, SendTable,
    ::testing::Values(
        SendCase{"Acked", 4, 2, abc, {reply(ACK)}, LINK_ACKED, {p5}, 3, 1, 0, 1},
        SendCase{"NameStartsAtZero",
                 77,
                 0,
                 {'A', 0},
                 {reply(ACK)},
                 LINK_ACKED,
                 {"0/0/2/65"},
                 2,
                 1,
                 0,
                 1},
        SendCase{"SequenceWraps", 127, 3, {}, {reply(ACK)}, LINK_ACKED, {"3/0/0/0"}, 0, 1, 0, 1},
        SendCase{
            "NakThenAck", 4, 2, abc, {reply(NAK), reply(ACK)}, LINK_ACKED, {p5, p5}, 3, 1, 1, 1},
        SendCase{
            "NoReplyThenAck", 4, 2, abc, {reply(-1), reply(ACK)}, LINK_ACKED, {p5, p5}, 3, 1, 1, 1},
        SendCase{"OtherReplyThenAck",
                 4,
                 2,
                 abc,
                 {reply('x'), reply(ACK)},
                 LINK_ACKED,
                 {p5, p5},
                 3,
                 1,
                 1,
                 1},
        SendCase{"CanReturnsAtOnce",
                 4,
                 2,
                 abc,
                 {reply(CAN), reply(ACK)},
                 LINK_CANCELLED,
                 {p5},
                 0,
                 0,
                 0,
                 -1},
        SendCase{"ReceiverSpeaksBeforeTheChecksum",
                 4,
                 2,
                 abc,
                 {early, reply(ACK)},
                 LINK_ACKED,
                 {"2/5/3/-", p5},
                 3,
                 1,
                 1,
                 1},
        SendCase{"TwentySilentWaitsGiveUp",
                 4,
                 2,
                 abc,
                 times(20, silent()),
                 LINK_GAVE_UP,
                 {},
                 0,
                 0,
                 0,
                 0},
        SendCase{"NineteenSilentWaitsThenAck",
                 4,
                 2,
                 abc,
                 times(19, silent()) + times(1, reply(ACK)),
                 LINK_ACKED,
                 {p5},
                 3,
                 1,
                 0,
                 1},
        SendCase{"TwentyNaksGiveUp", 4, 2, abc, times(20, reply(NAK)), LINK_GAVE_UP, copies(20, p5),
                 0, 0, 20, -1},
        SendCase{"MixedFailuresGiveUp",
                 4,
                 2,
                 abc,
                 times(10, silent()) + times(5, reply(NAK)) + times(4, reply(-1)) + times(1, early),
                 LINK_GAVE_UP,
                 {p5, p5, p5, p5, p5, p5, p5, p5, p5, "2/5/3/-"},
                 0,
                 0,
                 10,
                 0},
        SendCase{"OtherBytesAreNoAttempts",
                 4,
                 2,
                 abc,
                 times(19, silent()) + times(1, {REPLY, ACK, 500}),
                 LINK_ACKED,
                 {p5},
                 3,
                 1,
                 0,
                 1},
        SendCase{
            "QueuedSynsDropped", 4, 2, abc, {{REPLY, ACK, 0, 3}}, LINK_ACKED, {p5}, 3, 1, 0, 1},
        SendCase{"KeyOnSilenceAborts", 4, 2, abc, {silent(true)}, LINK_ABORTED, {}, 0, 0, 0, 0},
        SendCase{"KeyNotTestedAfterNak",
                 4,
                 2,
                 abc,
                 {{REPLY, NAK, 0, 0, true}, reply(ACK)},
                 LINK_ACKED,
                 {p5, p5},
                 3,
                 1,
                 1,
                 1}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
