// The "T" command over the fake layer: the loopback check and the remote exchange with a
// scripted peer that answers each character it receives with the next one of its own text.
#include "conntest/conntest.h"
#include "tests/fakes/fake_layer.h"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The screen text at (row, col) as long as `expected`.
std::string shown(int row, int col, const std::string &expected) {
    return fake::text_at(row, col, static_cast<int>(expected.size()));
}
#define EXPECT_SHOWN(row, col, text) EXPECT_EQ(shown(row, col, text), text)

const std::string pattern = "ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\nZYXWVUTSRQPONMLKJIHGFEDCBA\r\n";

class ConnTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::reset();
        fake::capture_stdout();
        fake::port.poll_limit = 20;
        // A test that goes wrong must not hang the run: ESC after far more polls than any needs.
        fake::port.on_poll = [this] {
            if (fake::port.status_calls == 2000000) {
                runaway = true;
                fake::push_key(27);
            }
            if (poll) poll();
        };
    }
    void TearDown() override { stdout = host_stdout; }
    // Runs the command; the checks that follow report on the host's standard output again.
    void run() {
        test_connection();
        stdout = host_stdout;
        EXPECT_FALSE(runaway) << "the test only ended by the runaway guard";
    }
    FILE *host_stdout = stdout;
    std::function<void()> poll; // run at every port_status call
    bool runaway = false;
    // What the program sent after the loopback part.
    std::string sent_after_loopback() const {
        std::string tx(fake::port.tx.begin(), fake::port.tx.end());
        return tx.size() > pattern.size() ? tx.substr(pattern.size()) : std::string();
    }
};

// ---- local loopback ----

TEST_F(ConnTest, LoopbackPassesAndTheRemoteScreenFollows) {
    fake::push_key(27);
    run();
    EXPECT_SHOWN(5, 0, "Testing Port:");
    EXPECT_SHOWN(7, 0, "Local Loopback Test...Passed.");
    EXPECT_FALSE(fake::port.loopback);
    std::string tx(fake::port.tx.begin(), fake::port.tx.end());
    EXPECT_EQ(tx.substr(0, 56), pattern);
    EXPECT_SHOWN(10, 0, "Remote System Connect Test...");
    EXPECT_SHOWN(12, 34, "---Characters---");
    EXPECT_SHOWN(13, 11, "Waiting  Connected   Xfer'd Missed Errors");
    EXPECT_SHOWN(14, 11, "-------  ---------   ------ ------ ------");
    EXPECT_SHOWN(15, 14, "*");
    EXPECT_SHOWN(20, 29, "Press ESC key to abort");
    EXPECT_FALSE(fake::keys_waiting());
}

struct LoopbackCase {
    const char *name;
    std::vector<int> stale; // bytes already in the chip when the test starts
    int chip;               // 0 works, 1 loses every byte, 2 turns each byte into 'x'
    int received;           // shown after "Received:", or 0 when the test passes
};
void PrintTo(const LoopbackCase &c, std::ostream *os) {
    *os << c.name;
}

class LoopbackTable : public ConnTest, public ::testing::WithParamInterface<LoopbackCase> {};

TEST_P(LoopbackTable, Result) {
    const LoopbackCase &c = GetParam();
    for (int b : c.stale)
        fake::port.rx.push_back(b);
    if (c.chip == 1)
        poll = [] {
            if (fake::port.loopback) fake::port.rx.clear();
        };
    if (c.chip == 2)
        poll = [] {
            if (fake::port.loopback && !fake::port.rx.empty()) fake::port.rx.front() = 'x';
        };
    fake::push_key(c.received ? 'k' : 27); // the key prompt's key, or ESC for the remote test
    run();
    EXPECT_FALSE(fake::port.loopback);
    EXPECT_FALSE(fake::keys_waiting());
    if (c.received == 0) {
        EXPECT_SHOWN(7, 22, "Passed.");
        return;
    }
    std::string failed = "Failed! [Received: " + std::to_string(c.received) + "]";
    EXPECT_EQ(fake::text_at(7, 0, 22 + failed.size()), "Local Loopback Test..." + failed);
    EXPECT_SHOWN(8, 0, "Try this test at least twice.  If it continues to fail,");
    EXPECT_SHOWN(9, 0, "it may indicate a problem with the way this computer");
    EXPECT_SHOWN(10, 0, "is configured.  Check memory-resident software such as");
    EXPECT_SHOWN(11, 0, "mouse drivers. ");
    EXPECT_SHOWN(23, 0, "Press any key to continue:");
    EXPECT_EQ(fake::text_at(13, 0, 80), std::string(80, ' ')); // no remote test
}

INSTANTIATE_TEST_SUITE_P(
    Chips, LoopbackTable,
    ::testing::Values(LoopbackCase{"working", {}, 0, 0},
                      LoopbackCase{"five_stale_bytes_drained", {'a', 'b', 'c', 'd', 'e'}, 0, 0},
                      LoopbackCase{"silent_chip", {}, 1, -1},
                      LoopbackCase{"garbling_chip", {}, 2, 'x'},
                      LoopbackCase{
                          "sixth_stale_byte_stays", {'a', 'b', 'c', 'd', 'e', 'f'}, 0, 'f'},
                      LoopbackCase{"drain_stops_at_a_zero_byte", {'a', 0, 'y'}, 0, 'y'}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- remote test ----

TEST_F(ConnTest, SilentLineWaitsAndOffersThePatternAfterEachTimeout) {
    fake::push_key('q'); // read and dropped
    poll = [] {
        if (fake::port.status_calls == 400) fake::push_key(27);
    };
    run();
    EXPECT_FALSE(fake::keys_waiting());
    std::string sent = sent_after_loopback();
    ASSERT_GE(sent.size(), 2 * pattern.size());
    EXPECT_EQ(sent.size() % pattern.size(), 0u);
    for (size_t i = 0; i < sent.size(); i += pattern.size())
        EXPECT_EQ(sent.substr(i, pattern.size()), pattern);
    EXPECT_SHOWN(15, 14, "*");
    EXPECT_SHOWN(15, 24, " ");
    EXPECT_EQ(fake::text_at(15, 25, 30), std::string(30, ' ')); // no counters
    EXPECT_SHOWN(10, 30, "      ");
}

// A peer in the remote test: each byte the program sends is answered by the peer's next byte,
// with one damage applied at peer byte `at`; after `stop` bytes it either presses ESC on the
// program's keyboard or falls silent.
struct Peer {
    enum Damage { NONE, SKIP, REPLACE, LINE_ERROR };
    Damage damage = NONE;
    long at = -1;
    int with = 0;    // replacement byte
    int start = 0;   // index of the peer's first byte in its text
    long stop = 0;   // bytes the peer sends in all
    bool esc = true; // ESC at the end, else silence
    long sent = 0;
    int pos = 0;
    std::vector<std::string> xferd_shown; // every new text under "Xfer'd"
    long passed_at = -1;                  // peer bytes sent when "Passed" first showed
    long pause_at = -1; // before this byte the peer ignores one byte of the program, then
                        // starts its text afresh
    bool paused = false;
    int front_after = -1; // the byte waiting in the chip when the program sent next after
                          // the damage (-2 when none was)

    void install() {
        pos = start;
        fake::port.on_tx = [this](uint8_t) { answer(); };
    }
    int next() {
        int b = static_cast<unsigned char>(pattern[pos]);
        pos = (pos + 1) % 56;
        return b;
    }
    void answer() {
        std::string now = fake::text_at(15, 32, 6);
        if (now != "      " && (xferd_shown.empty() || xferd_shown.back() != now))
            xferd_shown.push_back(now);
        if (passed_at < 0 && fake::text_at(10, 30, 6) == "Passed") passed_at = sent;
        if (sent == stop) {
            if (esc) fake::push_key(27);
            sent++;
            return;
        }
        if (sent > stop) return;
        if (sent == at + 1 && front_after == -1)
            front_after = fake::port.rx.empty() ? -2 : fake::port.rx.front();
        if (sent == pause_at && !paused) {
            paused = true;
            pos = 0;
            return;
        }
        int b = next();
        if (sent == at && damage == SKIP) b = next();
        if (sent == at && damage == REPLACE) b = with;
        if (sent == at && damage == LINE_ERROR) b |= 0x100;
        fake::port.rx.push_back(b);
        sent++;
    }
};

class RemoteTest : public ConnTest {
  protected:
    std::string xferd() { return fake::text_at(15, 32, 6); }
    std::string missed() { return fake::text_at(15, 39, 6); }
    std::string errors() { return fake::text_at(15, 46, 6); }
};

TEST_F(RemoteTest, PeerInStepCountsTransfersAndPassesAfter2000) {
    Peer peer;
    peer.stop = 2100;
    peer.install();
    run();
    // Written when the connection starts, then at 1, 33, 65, ...
    ASSERT_GE(peer.xferd_shown.size(), 4u);
    EXPECT_EQ(peer.xferd_shown[0], "     0");
    EXPECT_EQ(peer.xferd_shown[1], "     1");
    EXPECT_EQ(peer.xferd_shown[2], "    33");
    EXPECT_EQ(peer.xferd_shown[3], "    65");
    EXPECT_EQ(peer.xferd_shown.size(), 2u + 2080 / 32);
    EXPECT_EQ(peer.xferd_shown.back(), "  2081"); // 2099 matched: the first byte is not counted
    EXPECT_EQ(missed(), "     0");
    EXPECT_EQ(errors(), "     0");
    EXPECT_SHOWN(15, 24, "*");
    EXPECT_SHOWN(15, 14, " ");
    EXPECT_SHOWN(10, 0, "Remote System Connect Test... Passed");
    // The offer was cut short by the answer; then one character of the text per byte received.
    std::string text;
    while (text.size() < 2100)
        text += pattern;
    EXPECT_EQ(sent_after_loopback(), "A" + text.substr(0, 2100));
    // The 2001st byte makes the 2000th match; "Passed" shows in the pass that handled it.
    EXPECT_EQ(peer.passed_at, 2002);
}

TEST_F(RemoteTest, NoPassedBeforeTheRunReaches2000) {
    Peer peer;
    peer.stop = 2000; // 1999 matches
    peer.install();
    run();
    EXPECT_SHOWN(10, 30, "      ");
}

struct DamageCase {
    const char *name;
    Peer::Damage damage;
    int start;
    int with;
    const char *missed;
    const char *errors;
};
void PrintTo(const DamageCase &c, std::ostream *os) {
    *os << c.name;
}

class DamageTable : public RemoteTest, public ::testing::WithParamInterface<DamageCase> {};

// The damage hits the second "E" of the peer's text (its byte 60, or 60 - start); the letters
// after it up to the next "A" count as missed: F..Z (21) and Z..B (25) of the backward line.
TEST_P(DamageTable, Counters) {
    const DamageCase &c = GetParam();
    Peer peer;
    peer.damage = c.damage;
    peer.start = c.start;
    peer.at = 60 - c.start;
    peer.with = c.with;
    peer.stop = 400; // long enough for a later "Xfer'd" refresh to show the final counts
    peer.install();
    run();
    EXPECT_EQ(missed(), c.missed);
    EXPECT_EQ(errors(), c.errors);
    EXPECT_SHOWN(15, 24, "*");
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamageTable,
    ::testing::Values(
        DamageCase{"in_step", Peer::NONE, 0, 0, "     0", "     0"},
        DamageCase{"missing_letter", Peer::SKIP, 0, 0, "    46", "     0"},
        DamageCase{"garbled_digit", Peer::REPLACE, 0, '5', "    46", "     1"},
        DamageCase{"garbled_punctuation", Peer::REPLACE, 0, '#', "    46", "     1"},
        DamageCase{"garbled_high_byte", Peer::REPLACE, 0, 0xC4, "    46", "     1"},
        DamageCase{"lower_case_letter", Peer::REPLACE, 0, 'e', "    47", "     0"},
        DamageCase{"space", Peer::REPLACE, 0, ' ', "    47", "     0"},
        DamageCase{"control_char_not_counted", Peer::REPLACE, 0, 7, "    46", "     0"},
        DamageCase{"line_error_then_byte_read", Peer::LINE_ERROR, 0, 0, "     0", "     1"},
        // The first byte of a connection only puts the count in step if it is "A":
        // from "K", the letters L..Z (15) and Z..B (25) are missed.
        DamageCase{"connection_starts_mid_text", Peer::NONE, 10, 0, "    40", "     0"},
        DamageCase{"connection_starts_before_an_a", Peer::NONE, 55, 0, "     0", "     0"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RemoteTest, PeerStopsOneMoreMissedAndBackToWaiting) {
    Peer peer;
    peer.stop = 2100;
    peer.esc = false;
    peer.install();
    long sent_before = 0;
    poll = [&] {
        // Once the peer has fallen silent and the program offers its whole text again, stop.
        if (peer.sent > peer.stop && sent_before == 0) sent_before = fake::port.status_calls;
        if (sent_before && fake::port.status_calls == sent_before + 200) fake::push_key(27);
    };
    run();
    EXPECT_EQ(missed(), "     1");
    EXPECT_EQ(errors(), "     0");
    EXPECT_SHOWN(15, 14, "*");
    EXPECT_SHOWN(15, 24, " ");
    EXPECT_SHOWN(10, 30, "Passed"); // stays once written
    std::string tail = sent_after_loopback();
    EXPECT_EQ(tail.substr(tail.size() - 56), pattern); // waiting again: the whole text offered
}

TEST_F(RemoteTest, LineErrorByteIsReadInTheNextPass) {
    Peer peer;
    peer.damage = Peer::LINE_ERROR;
    peer.at = 60;
    peer.stop = 400;
    peer.install();
    run();
    EXPECT_EQ(peer.front_after, 'E'); // counted in one pass, still waiting (error cleared)
    EXPECT_EQ(errors(), "     1");
    EXPECT_EQ(missed(), "     0");
}

// A new connection starts the run afresh: 1499 matches, a pause, then 599 more is no pass.
TEST_F(RemoteTest, ReconnectStartsTheRunAgain) {
    Peer peer;
    peer.pause_at = 1500;
    peer.stop = 2100;
    peer.install();
    run();
    EXPECT_SHOWN(10, 30, "      ");
    EXPECT_EQ(missed(), "     1");
    EXPECT_SHOWN(15, 24, "*");
}

TEST_F(RemoteTest, NonEscKeysAreIgnored) {
    Peer peer;
    peer.stop = 300;
    peer.install();
    fake::push_keys("x\r ");
    run();
    EXPECT_EQ(peer.sent, 301); // the exchange ran to the peer's ESC
    EXPECT_FALSE(fake::keys_waiting());
}

} // namespace
