// The fast link's negotiation against scripted peers: the receiver's offer before its request
// for a name, the sender's acceptance, and the fall back to the classic link whenever a byte of
// either is lost or damaged.
#include "common/app.h"
#include "layer/layer.h"
#include "link/fast.h"
#include "link/link.h"
#include "tests/fakes/fake_layer.h"
#include "tests/support/fast_frame.h"
#include "tests/support/link_reset.h"
#include "tests/support/scripted_peer.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<int>;

// What a sender accepts of the offers below, which ask for bursts of 8 KiB: the smaller burst.
const int ACCEPTED_BURST = std::min(8, int(FAST_BURST_KIB));

Bytes terms(char kind, int version, int caps, int frame, int burst) {
    char text[32];
    snprintf(text, sizeof text, "TL%c%02X%04X%04X%02X", kind, version, caps, frame, burst);
    uint32_t crc = ~crc32_update(0xFFFFFFFF, reinterpret_cast<const uint8_t *>(text), 15);
    snprintf(text + 15, sizeof text - 15, "%08X\r", unsigned(crc));
    Bytes b = {27};
    for (const char *c = text; *c; c++)
        b.push_back(uint8_t(*c));
    return b;
}

Bytes name_packet(const std::string &name) {
    Bytes b = {PKT_NAME, 0, int(name.size() + 1)};
    int sum = 0;
    for (char c : name) {
        b.push_back(uint8_t(c));
        sum += uint8_t(c);
    }
    b.push_back(0);
    b.push_back(sum & 0xFF);
    return b;
}

Bytes frame(uint8_t type, uint8_t file, uint32_t offset, const std::vector<uint8_t> &data) {
    std::vector<uint8_t> f = support::fast_frame(type, file, offset, data);
    return Bytes(f.begin(), f.end());
}

Bytes first_grant() { // serial 1, no outcome, no header, limit 8 KiB, no ranges
    return frame(FRAME_GRANT, 0, 0, {1, 2, 0, 0, 0x20, 0, 0, 0});
    // serial, last, header, limit (4 bytes), ranges
}

// A byte damaged (one bit flipped) or lost at position `at`; -1 leaves it whole.
Bytes spoiled(Bytes b, int at, bool lost) {
    if (at < 0) return b;
    if (lost)
        b.erase(b.begin() + at);
    else
        b[size_t(at)] ^= 0x10;
    return b;
}

// A sender that answers the receiver's first request with `first` and the next with the name
// packet of `name`; then the receiver's wait for a name, with the type of what it took.
link_result receive_after(const Bytes &first, const std::string &name,
                          packet_type *taken = nullptr) {
    auto syns = std::make_shared<int>(0);
    fake::port.on_tx = [=](uint8_t b) {
        if (b != SYN) return;
        Bytes answer = (*syns)++ == 0 ? first : name_packet(name);
        for (int x : answer)
            fake::port.rx.push_back(x);
    };
    uint8_t buffer[256];
    int16_t count = 0;
    packet_type type;
    link_result r = packet_receive(buffer, &count, PKT_NAME, &type);
    if (taken) *taken = type;
    return r;
}

// The receiver's request for a name, its offer before it, as the sender reads it.
void receiver_asks() {
    for (int x : terms('O', 1, 1, 4096, 8))
        fake::port.rx.push_back(x);
    fake::port.rx.push_back(SYN);
}

Bytes tx_bytes() {
    return Bytes(fake::port.tx.begin(), fake::port.tx.end());
}

class Fast : public ::testing::Test {
  protected:
    void SetUp() override {
        support::reset_scripted_peer();
        fast_allowed = true;
        fast_batch_start();
    }
};

// Both forms of the CRC, the host's byte table and the DOS build's four-bit one: the check value,
// and the same CRC of any bytes however they are split between calls.
TEST(FastCrc, BothFormsGiveTheCheckValueAndAgree) {
    using Update = uint32_t (*)(uint32_t, const uint8_t *, uint16_t);
    const struct {
        const char *name;
        Update update;
    } forms[] = {{"byte table", crc32_update}, {"four bits", crc32_update_small}};
    std::vector<uint8_t> bytes(5000);
    uint32_t seed = 12345;
    for (uint8_t &b : bytes) {
        seed = seed * 1103515245 + 12345;
        b = uint8_t(seed >> 16);
    }
    uint32_t whole = crc32_update_small(0xFFFFFFFF, bytes.data(), uint16_t(bytes.size()));
    for (const auto &form : forms) {
        SCOPED_TRACE(form.name);
        const char *text = "123456789";
        EXPECT_EQ(~form.update(0xFFFFFFFF, reinterpret_cast<const uint8_t *>(text), 9),
                  0xCBF43926u);
        EXPECT_EQ(form.update(0x12345678, bytes.data(), 0), 0x12345678u);
        uint32_t crc = 0xFFFFFFFF;
        for (size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 2 + 1)
            crc = form.update(crc, bytes.data() + at, uint16_t(std::min(step, bytes.size() - at)));
        EXPECT_EQ(crc, whole);
    }
    EXPECT_NE(whole, crc32_update_small(0xFFFFFFFF, bytes.data(), uint16_t(bytes.size() - 1)));
}

// A classic sender answers the SYN after the offer with its name packet: the receiver takes it.
// The offer holds none of the bytes a classic sender acts on; a classic receiver sends none.
TEST_F(Fast, TheReceiverOffersBeforeItAsksForANameAndAClassicSenderIgnoresIt) {
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "fast allowed" : "--classic");
        SetUp();
        fast_allowed = allowed;
        fake::port.on_tx = [](uint8_t b) {
            if (b == SYN)
                for (int x : name_packet("A.TXT"))
                    fake::port.rx.push_back(x);
        };
        uint8_t buffer[256];
        int16_t count = 0;
        packet_type type;
        ASSERT_EQ(packet_receive(buffer, &count, PKT_NAME, &type), LINK_RECEIVED);
        EXPECT_EQ(type, PKT_NAME);
        Bytes expected = allowed ? terms('O', 1, FAST_CAP_LINK | FAST_CAP_ANSWERS | FAST_CAP_TREES,
                                         FAST_FRAME_MAX, FAST_BURST_KIB)
                                 : Bytes{};
        expected.push_back(SYN);
        expected.push_back(ACK);
        EXPECT_EQ(tx_bytes(), expected);
        for (size_t i = 1; i + 2 < expected.size(); i++)
            EXPECT_TRUE(expected[i] != SYN && expected[i] != ACK && expected[i] != NAK &&
                        expected[i] != CAN)
                << "offer byte " << i;
    }
}

// The receiver's side: a whole acceptance starts the fast link and its first grant goes; any
// byte of it lost or damaged is a refused header: NAK, and no offer before the next request.
TEST_F(Fast, AnAcceptanceLostOrDamagedAnywhereFallsBackToTheClassicLink) {
    const Bytes acceptance = terms('A', 1, 1, 1024, 4);
    for (int at = -1; at < int(acceptance.size()); at++)
        for (bool lost : {false, true}) {
            if (at < 0 && lost) continue;
            SCOPED_TRACE("byte " + std::to_string(at) + (lost ? " lost" : " damaged"));
            SetUp();
            packet_type type{};
            link_result r = receive_after(spoiled(acceptance, at, lost), "B.BIN", &type);
            if (at < 0) {
                EXPECT_EQ(r, LINK_FAST);
                EXPECT_TRUE(fast_in_use);
                EXPECT_EQ(fast_agreed.frame, 1024);
                EXPECT_EQ(fast_agreed.burst_kib, 4);
                continue;
            }
            EXPECT_EQ(r, LINK_RECEIVED);
            EXPECT_EQ(type, PKT_NAME);
            EXPECT_FALSE(fast_in_use);
            Bytes tx = tx_bytes();
            // A damaged acceptance ends the offers, also one whose kind byte went wrong; one
            // whose start went wrong is no acceptance to the receiver, only a refused header.
            if (at >= 3) {
                EXPECT_EQ(std::count(tx.begin(), tx.end(), 27), 1);
            }
            EXPECT_NE(std::find(tx.begin(), tx.end(), NAK), tx.end());
        }
}

// An acceptance beyond the offer (a larger frame or burst, a newer version, a capability not
// offered) is refused as a damaged one is.
TEST_F(Fast, AnAcceptanceBeyondTheOfferFallsBackToTheClassicLink) {
    const Bytes beyond[] = {terms('A', 1, 1, FAST_FRAME_MAX * 2, 4),
                            terms('A', 1, 1, 1024, FAST_BURST_KIB + 1), terms('A', 9, 1, 1024, 4),
                            terms('A', 1, 1 | 0x8000, 1024, 4)};
    for (const Bytes &acceptance : beyond) {
        SetUp();
        EXPECT_EQ(receive_after(acceptance, "B.BIN"), LINK_RECEIVED);
        EXPECT_FALSE(fast_in_use);
    }
}

// The sender's side: a whole offer is answered with the acceptance and the first grant starts
// the fast link; an offer with any byte lost or damaged is ignored, and the name goes.
TEST_F(Fast, AnOfferLostOrDamagedAnywhereIsIgnoredAndTheNameGoes) {
    const Bytes offer = terms('O', 1, 1, 4096, 8);
    const Bytes name = name_packet("C.DAT");
    for (int at = -1; at < int(offer.size()); at++)
        for (bool lost : {false, true}) {
            if (at < 0 && lost) continue;
            SCOPED_TRACE("byte " + std::to_string(at) + (lost ? " lost" : " damaged"));
            SetUp();
            for (int x : spoiled(offer, at, lost))
                fake::port.rx.push_back(x);
            // The request after the offer, and the receiver's next one: a sender that saw an
            // offer begin lets the first go by, for the next may bring the offer whole.
            fake::port.rx.push_back(SYN);
            if (at >= 0) fake::port.rx.push_back(SYN);
            size_t sent = 0;
            fake::port.on_tx = [&](uint8_t) {
                if (++sent == 25 && fake::port.tx[0] == 27)
                    for (int x : first_grant())
                        fake::port.rx.push_back(x);
                if (sent == name.size() && fake::port.tx[0] == PKT_NAME)
                    fake::port.rx.push_back(ACK);
            };
            link_result r = packet_send(reinterpret_cast<const uint8_t *>("C.DAT"), 6, PKT_NAME);
            if (at < 0) {
                EXPECT_EQ(r, LINK_FAST);
                EXPECT_EQ(tx_bytes(), terms('A', 1, 1, 4096, ACCEPTED_BURST));
                EXPECT_EQ(fast_first_grant.limit, 0x2000u);
                continue;
            }
            EXPECT_EQ(r, LINK_ACKED);
            EXPECT_EQ(tx_bytes(), name);
            EXPECT_FALSE(fast_in_use);
        }
}

// The first request of a batch with no whole offer before it (gone before the sender listened,
// as a serial chip that keeps one byte loses it) is let go by once; the next one, with its
// offer whole, starts the fast link. A classic receiver's next request gets the name.
TEST_F(Fast, TheFirstRequestOfABatchWithNothingBeforeItWaitsForTheNext) {
    for (bool offered : {true, false}) {
        SCOPED_TRACE(offered ? "the next request with an offer" : "a classic receiver");
        SetUp();
        fake::port.rx.push_back(SYN);
        int polls = 0;
        fake::port.on_poll = [&] {
            if (++polls != 5) return;
            if (offered)
                for (int x : terms('O', 1, 1, 4096, 8))
                    fake::port.rx.push_back(x);
            fake::port.rx.push_back(SYN);
        };
        size_t sent = 0;
        const Bytes name = name_packet("E.BIN");
        fake::port.on_tx = [&](uint8_t) {
            ++sent;
            if (offered && sent == 25)
                for (int x : first_grant())
                    fake::port.rx.push_back(x);
            if (!offered && sent == name.size()) fake::port.rx.push_back(ACK);
        };
        link_result r = packet_send(reinterpret_cast<const uint8_t *>("E.BIN"), 6, PKT_NAME);
        EXPECT_EQ(r, offered ? LINK_FAST : LINK_ACKED);
        EXPECT_EQ(transfer_stats.sent_retries, 0u);
        if (!offered) {
            EXPECT_EQ(tx_bytes(), name);
        }
        // Later requests of the batch are answered at once.
        fast_in_use = false;
        fake::port.tx.clear();
        fake::port.on_poll = nullptr;
        fake::port.rx.push_back(SYN);
        sent = 0;
        offered = false;
        EXPECT_EQ(packet_send(reinterpret_cast<const uint8_t *>("E.BIN"), 6, PKT_NAME), LINK_ACKED);
        EXPECT_EQ(tx_bytes(), name);
    }
}

// After its acceptance the sender waits for the first grant; the classic link's bytes instead
// end the fast link for the batch: a SYN is answered with the name packet at once.
// Another receiver's offer where an acceptance should be (a peer that was receiving too, its
// requests still on the line) is refused like any header, and the next request offers again.
TEST_F(Fast, AnOfferWhereTheAcceptanceShouldBeIsNoFailure) {
    EXPECT_EQ(receive_after(terms('O', 1, 1, 4096, 8), "F.TXT"), LINK_RECEIVED);
    Bytes tx = tx_bytes();
    EXPECT_EQ(std::count(tx.begin(), tx.end(), 27), 2);
}

TEST_F(Fast, ASenderWhoseAcceptanceIsRefusedSendsTheNameTheClassicWay) {
    const Bytes name = name_packet("D.TXT");
    for (int answer : {SYN, NAK}) {
        SCOPED_TRACE(answer == SYN ? "SYN" : "NAK");
        SetUp();
        for (int x : terms('O', 1, 1, 4096, 8))
            fake::port.rx.push_back(x);
        fake::port.rx.push_back(SYN);
        size_t sent = 0;
        fake::port.on_tx = [&](uint8_t) {
            ++sent;
            if (sent == 25) fake::port.rx.push_back(answer);
            if (sent == 25 && answer == NAK) fake::port.rx.push_back(SYN);
            if (sent == 25 + name.size()) fake::port.rx.push_back(ACK);
        };
        link_result r = packet_send(reinterpret_cast<const uint8_t *>("D.TXT"), 6, PKT_NAME);
        EXPECT_EQ(r, LINK_ACKED);
        EXPECT_FALSE(fast_in_use);
        Bytes tx = tx_bytes();
        ASSERT_EQ(tx.size(), 25 + name.size());
        EXPECT_EQ(Bytes(tx.begin() + 25, tx.end()), name);
        // Classic for the rest of the batch: a further offer is ignored.
        fake::port.tx.clear();
        for (int x : terms('O', 1, 1, 4096, 8))
            fake::port.rx.push_back(x);
        fake::port.rx.push_back(SYN);
        sent = 25;
        EXPECT_EQ(packet_send(reinterpret_cast<const uint8_t *>("D.TXT"), 6, PKT_NAME), LINK_ACKED);
        EXPECT_EQ(tx_bytes(), name);
    }
}

// A NAK after the acceptance may have met stale bytes ahead of it (this side's own offers from a
// batch it received just before, still in a slow serial path), and the receiver then offers
// again: the acceptance goes again, once a batch. A second NAK means the classic link for the
// rest of the batch, as a request without an offer does.
TEST_F(Fast, ASenderWhoseAcceptanceIsRefusedAcceptsTheNextOfferOnce) {
    const Bytes acceptance = terms('A', 1, 1, 4096, ACCEPTED_BURST);
    const Bytes name = name_packet("G.BIN");
    for (int refusals : {1, 2}) {
        SCOPED_TRACE(std::to_string(refusals) + " refused");
        SetUp();
        receiver_asks();
        size_t sent = 0;
        fake::port.on_tx = [&](uint8_t) {
            ++sent;
            if (sent == 25 || (sent == 50 && refusals == 2)) {
                fake::port.rx.push_back(NAK);
                receiver_asks();
            }
            if (sent == 50 && refusals == 1)
                for (int x : first_grant())
                    fake::port.rx.push_back(x);
            if (sent == 50 + name.size()) fake::port.rx.push_back(ACK);
        };
        link_result r = packet_send(reinterpret_cast<const uint8_t *>("G.BIN"), 6, PKT_NAME);
        Bytes expected = acceptance;
        expected.insert(expected.end(), acceptance.begin(), acceptance.end());
        if (refusals == 2) expected.insert(expected.end(), name.begin(), name.end());
        EXPECT_EQ(r, refusals == 1 ? LINK_FAST : LINK_ACKED);
        EXPECT_EQ(fast_in_use, refusals == 1);
        EXPECT_EQ(tx_bytes(), expected);
    }
}

// The receiver's next request, with its offer, crossed the acceptance on the line: it is no
// refusal, and the acceptance goes again; a receiver that keeps asking as if none came gets the
// classic name packet after the third.
TEST_F(Fast, ARequestThatCrossedTheAcceptanceIsAnsweredWithItAgain) {
    const Bytes acceptance = terms('A', 1, 1, 4096, ACCEPTED_BURST);
    const Bytes name = name_packet("H.BIN");
    for (int crossings : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(crossings) + " crossed");
        SetUp();
        receiver_asks();
        const size_t acceptances = size_t(std::min(crossings + 1, 3));
        size_t sent = 0;
        int asked = 0;
        fake::port.on_tx = [&](uint8_t) {
            ++sent;
            if (sent == 25 * acceptances + name.size()) fake::port.rx.push_back(ACK);
            if (sent % 25 != 0 || sent > 25 * acceptances) return;
            if (asked++ < crossings) {
                receiver_asks();
            } else {
                for (int x : first_grant())
                    fake::port.rx.push_back(x);
            }
        };
        link_result r = packet_send(reinterpret_cast<const uint8_t *>("H.BIN"), 6, PKT_NAME);
        Bytes expected;
        for (size_t i = 0; i < acceptances; i++)
            expected.insert(expected.end(), acceptance.begin(), acceptance.end());
        if (crossings == 3) expected.insert(expected.end(), name.begin(), name.end());
        EXPECT_EQ(r, crossings < 3 ? LINK_FAST : LINK_ACKED);
        EXPECT_EQ(fast_in_use, crossings < 3);
        EXPECT_EQ(tx_bytes(), expected);
    }
}

} // namespace

// A frame with any byte lost or flipped, header included, is never taken. One that loses a byte
// reads the next frame's first bytes as its CRC; those are read again, so the frame after it
// still arrives when the damage lies in the data or the CRC (a damaged length may take the next
// frame with it: the grant asks for both again).
TEST_F(Fast, AFrameDamagedAnywhereIsNotTakenAndTheNextStillArrives) {
    std::vector<uint8_t> first_data(40), second_data = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (size_t i = 0; i < first_data.size(); i++)
        first_data[i] = uint8_t(i * 7 + 1);
    Bytes first = frame(FRAME_DATA, 0, 0, first_data);
    Bytes second = frame(FRAME_DATA, 0, 40, second_data);
    for (bool lost : {true, false})
        for (int at = 0; at < int(first.size()); at++) {
            SCOPED_TRACE(std::string(lost ? "lost" : "flipped") + " at " + std::to_string(at));
            SetUp();
            fast_agreed.frame = FAST_FRAME_MAX; // as if negotiated
            for (int x : spoiled(first, at, lost))
                fake::port.rx.push_back(x);
            for (int x : second)
                fake::port.rx.push_back(x);
            std::vector<uint32_t> taken; // offsets of the frames read whole
            fast_header header;
            int16_t other = 0, got;
            uint8_t data[FAST_FRAME_MAX];
            while ((got = fast_read_header(&header, &other)) != FRAME_SILENT)
                if (got == FRAME_OK && fast_read_body(&header, data)) {
                    taken.push_back(header.offset);
                    if (header.offset == 40) {
                        EXPECT_EQ(std::vector<uint8_t>(data, data + header.length), second_data);
                    }
                }
            EXPECT_EQ(std::count(taken.begin(), taken.end(), 0u), 0);
            if (at >= 9) {
                EXPECT_EQ(taken, std::vector<uint32_t>{40});
            }
        }
}
