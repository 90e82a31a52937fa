// A line that damages bytes where the test says. First the relay itself, over socket pairs: it
// flips and drops exactly the bytes asked, each way on its own, whatever the reads it gets
// them in. Then batches of `send` to `receive` over it, classic link on both sides: whatever
// a fault hits (a packet's header, its data, a request, an answer), every file arrives as sent.
#include "tests/e2e/faulty_line.h"

namespace e2e::xfer {
namespace {

using Fault = Relay::Fault;

// ---- The relay ------------------------------------------------------------------------------

// Reads until `n` bytes came or the line has been quiet a while; then what came.
std::string read_line(int fd, size_t n) {
    std::string got;
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, got.size() >= n ? 100 : 2000) <= 0) return got; // nothing more comes
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) return got;
        got.append(buf, size_t(r));
    }
}

// Writes in pieces of `piece` bytes, a pause between them, so that the relay reads the bytes
// in many reads.
void write_line(int fd, const std::string &bytes, size_t piece) {
    for (size_t i = 0; i < bytes.size(); i += piece) {
        size_t n = std::min(piece, bytes.size() - i);
        ASSERT_EQ(write(fd, bytes.data() + i, n), ssize_t(n));
        if (piece < bytes.size()) std::this_thread::sleep_for(1ms);
    }
}

struct RelayCase {
    const char *name;
    std::vector<Fault> forward, back;
    std::string want_forward, want_back; // what arrives of "0123456789" and "abcdefghij"
};

const RelayCase kRelayCases[] = {
    {"none", {}, {}, "0123456789", "abcdefghij"},
    {"flip_first_and_last_each_way",
     {{Fault::Flip, 0, 0x01}, {Fault::Flip, 9, 0x80}},
     {{Fault::Flip, 0, 0x20}},
     "112345678\xb9",
     "Abcdefghij"},
    {"drop_first_and_last", {{Fault::Drop, 0}, {Fault::Drop, 9}}, {}, "12345678", "abcdefghij"},
    {"drop_a_run",
     {},
     {{Fault::Drop, 3}, {Fault::Drop, 4}, {Fault::Drop, 5}},
     "0123456789",
     "abcghij"},
    {"flips_at_one_byte_add_up",
     {{Fault::Flip, 4, 0x01}, {Fault::Flip, 4, 0x02}},
     {},
     "0123756789",
     "abcdefghij"},
    {"drop_wins_over_flip",
     {{Fault::Flip, 2, 0x01}, {Fault::Drop, 2}},
     {},
     "013456789",
     "abcdefghij"},
    {"given_in_any_order",
     {{Fault::Drop, 8}, {Fault::Flip, 1, 0x04}, {Fault::Drop, 0}},
     {},
     "52345679",
     "abcdefghij"},
    {"beyond_the_bytes_sent",
     {{Fault::Drop, 10}, {Fault::Flip, 1000, 0xFF}},
     {},
     "0123456789",
     "abcdefghij"},
};

void PrintTo(const RelayCase &c, std::ostream *os) {
    *os << c.name;
}

class RelayFaults : public testing::TestWithParam<RelayCase> {};

// Each way at once, the bytes a few at a time and all in one write alike.
TEST_P(RelayFaults, DeliversTheBytesWithExactlyTheseFaults) {
    const RelayCase &c = GetParam();
    for (size_t piece : {size_t(3), size_t(10)}) {
        SCOPED_TRACE("written " + std::to_string(piece) + " bytes at a time");
        int a[2], b[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, b), 0);
        {
            Relay::Options o;
            o.faults[Relay::Forward] = c.forward;
            o.faults[Relay::Back] = c.back;
            Relay relay(a[1], b[1], o);
            write_line(a[0], "0123456789", piece);
            write_line(b[0], "abcdefghij", piece);
            EXPECT_EQ(read_line(b[0], c.want_forward.size()), c.want_forward);
            EXPECT_EQ(read_line(a[0], c.want_back.size()), c.want_back);
            EXPECT_EQ(relay.delivered(Relay::Forward), c.want_forward);
            EXPECT_EQ(relay.delivered(Relay::Back), c.want_back);
            EXPECT_EQ(relay.taken(Relay::Forward), 10u);
            EXPECT_EQ(relay.taken(Relay::Back), 10u);
        }
        for (int fd : {a[0], a[1], b[0], b[1]})
            close(fd);
    }
}

INSTANTIATE_TEST_SUITE_P(Positions, RelayFaults, testing::ValuesIn(kRelayCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Positions count across reads: far into a stream that arrives in many reads, the faults land
// on the bytes asked, and the counters count them.
TEST(RelayFaultsFar, PositionsCountAcrossReads) {
    const std::string sent = random_bytes(300000, 11);
    std::string want = sent;
    want[250000] = char(want[250000] ^ 0x40);
    want[70000] = char(want[70000] ^ 0x01);
    want.erase(131071, 1);
    int a[2], b[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, b), 0);
    {
        Relay::Options o;
        o.faults[Relay::Forward] = {
            {Fault::Flip, 250000, 0x40}, {Fault::Drop, 131071}, {Fault::Flip, 70000, 0x01}};
        Relay relay(a[1], b[1], o);
        std::thread writer([&] { write_line(a[0], sent, 4000); });
        std::string got = read_line(b[0], want.size());
        writer.join();
        EXPECT_TRUE(same_bytes(got, want));
        EXPECT_EQ(relay.flips(), 2u);
        EXPECT_EQ(relay.drops(), 1u);
        EXPECT_EQ(relay.taken(Relay::Forward), sent.size());
    }
    for (int fd : {a[0], a[1], b[0], b[1]})
        close(fd);
}

// ---- Transfers over it ----------------------------------------------------------------------

// On the classic link the receiver's bytes alternate a request (SYN) and its answer (ACK), so
// an odd position back is an answer: 0x10 turns ACK into SYN, 0x09 into NAK. Forward, a packet
// is 4 bytes and its data: position 0 is the first name packet's type byte.
struct TransferCase {
    const char *name;
    std::vector<Fault> forward, back;
};

const TransferCase kTransferCases[] = {
    {"name_packet_type_flipped", {{Fault::Flip, 0, 0x01}}, {}},
    {"data_byte_lost", {{Fault::Drop, 1500}}, {}},
    {"byte_flipped_and_the_next_lost", {{Fault::Flip, 40000, 0x80}, {Fault::Drop, 40001}}, {}},
    {"first_request_lost", {}, {{Fault::Drop, 0}}},
    {"answer_turned_into_a_request", {}, {{Fault::Flip, 1, 0x10}}},
    {"answer_turned_into_a_refusal", {}, {{Fault::Flip, 61, 0x09}}},
    {"answer_lost", {}, {{Fault::Drop, 101}}},
    {"faults_both_ways",
     {{Fault::Drop, 100}, {Fault::Flip, 20000, 0x04}, {Fault::Drop, 70000}},
     {{Fault::Flip, 10, 0x01}, {Fault::Drop, 301}}},
};

void PrintTo(const TransferCase &c, std::ostream *os) {
    *os << c.name;
}

class ClassicOverFaults : public testing::TestWithParam<TransferCase> {};

TEST_P(ClassicOverFaults, EveryFileArrivesIdentical) {
    const TransferCase &c = GetParam();
    // Once the program has the option, both sides are told to keep to the classic link; until
    // then the classic link is all they speak.
    std::vector<std::string> classic;
    if (takes_option(TALLIVER_PC, "send", "--classic")) classic = {"--classic"};
    FaultyTransfer run({.files = {{"A.BIN", random_bytes(3000, 21)},
                                  {"B.BIN", random_bytes(70000, 22)},
                                  {"C.BIN", random_bytes(129, 23)}},
                        .forward = c.forward,
                        .back = c.back,
                        .send_options = classic,
                        .receive_options = classic});
    EXPECT_TRUE(run.arrived_identical());
    EXPECT_TRUE(run.faults_reached());
}

INSTANTIATE_TEST_SUITE_P(Positions, ClassicOverFaults, testing::ValuesIn(kTransferCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The fast link over the same kind of line. On the way back the receiver's offer takes bytes 0
// to 24, its request 25 and its first grant 26 to 46; forward, the sender's acceptance takes
// 0 to 24, the first file's header frame 25 to 56 and its first data frame's header 57 to 65.
// An offer that does not arrive whole is ignored: that file goes on the classic link and the
// next request offers again. A fault in the acceptance means the classic link for the batch;
// any later one costs a frame or a grant sent again. Either way every file arrives whole.
struct FastCase {
    const char *name;
    std::vector<Fault> forward, back;
    bool fast; // the fast link carries the batch
};

const FastCase kFastCases[] = {
    {"offer_byte_flipped", {}, {{Fault::Flip, 5, 0x02}}, true},
    {"offer_byte_lost", {}, {{Fault::Drop, 12}}, true},
    {"acceptance_byte_flipped", {{Fault::Flip, 10, 0x01}}, {}, false},
    {"acceptance_byte_lost", {{Fault::Drop, 3}}, {}, false},
    {"first_grant_mark_flipped", {}, {{Fault::Flip, 26, 0x40}}, true},
    {"first_grant_byte_lost", {}, {{Fault::Drop, 40}}, true},
    {"file_header_flipped", {{Fault::Flip, 28, 0x08}}, {}, true},
    {"data_frame_offset_flipped", {{Fault::Flip, 60, 0x10}}, {}, true},
    {"data_frame_length_lost", {{Fault::Drop, 63}}, {}, true},
    {"data_byte_flipped", {{Fault::Flip, 5000, 0x80}}, {}, true},
    {"data_byte_lost", {{Fault::Drop, 9000}}, {}, true},
    {"later_grant_damaged", {}, {{Fault::Flip, 60, 0x04}}, true},
    {"later_grant_byte_lost", {}, {{Fault::Drop, 101}}, true},
    {"faults_both_ways",
     {{Fault::Drop, 100}, {Fault::Flip, 20000, 0x04}, {Fault::Drop, 40000}},
     {{Fault::Flip, 50, 0x01}, {Fault::Drop, 80}},
     true},
};

void PrintTo(const FastCase &c, std::ostream *os) {
    *os << c.name;
}

class FastOverFaults : public testing::TestWithParam<FastCase> {};

TEST_P(FastOverFaults, EveryFileArrivesIdentical) {
    const FastCase &c = GetParam();
    FaultyTransfer run({.files = {{"A.BIN", random_bytes(3000, 21)},
                                  {"B.BIN", random_bytes(70000, 22)},
                                  {"C.BIN", random_bytes(129, 23)}},
                        .forward = c.forward,
                        .back = c.back,
                        .send_options = {"--verbose"},
                        .receive_options = {"--verbose"}});
    EXPECT_TRUE(run.arrived_identical());
    EXPECT_TRUE(run.faults_reached());
    bool fast = run.receiver_err.find("fast link:") != std::string::npos;
    EXPECT_EQ(fast, c.fast) << run.describe();
    EXPECT_EQ(run.sender_err.find("fast link:") != std::string::npos, c.fast) << run.describe();
}

INSTANTIATE_TEST_SUITE_P(Positions, FastOverFaults, testing::ValuesIn(kFastCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e::xfer
