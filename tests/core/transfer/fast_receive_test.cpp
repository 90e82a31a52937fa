// The fast link's receiving side against a scripted sender on the fake port: how long it waits,
// in reads of the line, before it answers a burst that did not end with its `O` frame.
#include "link/fast.h"
#include "tests/core/transfer/transfer_support.h"
#include "tests/fakes/fake_layer.h"
#include "tests/support/fast_frame.h"
#include "transfer/fast.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace xfer;

namespace {

Bytes frame(uint8_t type, uint32_t offset, const Bytes &data) {
    return support::fast_frame(type, 0, offset, data); // file 0
}

Bytes file_frame(uint64_t size) {
    Bytes d = {1}; // binary
    for (int i = 0; i < 8; i++)
        d.push_back(uint8_t(size >> (8 * i)));
    d.insert(d.end(), {0x21, 0x5A, 0, 0}); // 2025-01-01, 00:00
    for (char c : std::string("LOST.BIN"))
        d.push_back(uint8_t(c));
    d.push_back(0);
    return frame('F', 0, d);
}

// The sender's bursts: to the first grant, the file's header and data frames of 1 KiB from 0
// to `data_to` (the end frame after them when `with_end`), and no `O`. To the next grant, the
// goodbye. Counted: the reads of the line from the burst's last byte to the next grant.
struct Sender {
    uint64_t size = 0, data_to = 0;
    bool with_end = false;
    Bytes data = random_bytes(64 * 1024, 3);
    int grants = 0;
    long polls = 0, waited = -1;
    Bytes tx;

    void install() {
        fake::port.on_poll = [this] {
            if (fake::port.rx.empty()) polls++;
        };
        fake::port.on_tx = [this](uint8_t b) {
            tx.push_back(b);
            // A grant is whole once its length and CRC are in: mark, 8 bytes, data, 4 bytes.
            if (tx.size() < 9 || tx[0] != FRAME_MARK) {
                if (tx[0] != FRAME_MARK) tx.clear();
                return;
            }
            size_t length = tx[7] | tx[8] << 8;
            if (tx.size() < 9 + length + 4) return;
            tx.clear();
            if (++grants == 1) {
                burst();
            } else {
                if (waited < 0) waited = polls;
                for (uint8_t x : frame('B', 0, {}))
                    fake::port.rx.push_back(x);
            }
        };
    }

    void burst() {
        Bytes out = file_frame(size);
        for (uint64_t at = 0; at < data_to; at += 1024) {
            Bytes piece(data.begin() + long(at), data.begin() + long(std::min(at + 1024, data_to)));
            Bytes f = frame('D', uint32_t(at), piece);
            out.insert(out.end(), f.begin(), f.end());
        }
        if (with_end) {
            Bytes length;
            for (int i = 0; i < 8; i++)
                length.push_back(uint8_t(size >> (8 * i)));
            Bytes f = frame('E', uint32_t(size), length);
            out.insert(out.end(), f.begin(), f.end());
        }
        for (uint8_t x : out)
            fake::port.rx.push_back(x);
        polls = 0;
    }
};

struct LostEnd {
    const char *name;
    uint64_t size, data_to;
    bool with_end;
    bool brief; // answered after an eighth of the poll limit, not the whole
};

void PrintTo(const LostEnd &c, std::ostream *os) {
    *os << c.name;
}

class FastReceive : public testing::TestWithParam<LostEnd> {};

// A burst that came up to its limit, or to the stream's end, and then fell silent has lost only
// its last frames: the grant asks for them after a short silence. A burst that stopped half way
// may be a sender held up: the receiver waits the whole poll limit, as for any silence.
TEST_P(FastReceive, ABurstThatLostItsEndIsAnsweredSoon) {
    const LostEnd &c = GetParam();
    reset_all();
    TempTree tree;
    fake::port.poll_limit = fake::port.block_silence = 8000;
    fast_agreed = {FAST_VERSION, FAST_CAP_LINK, 1024, 16};
    fast_in_use = true;
    Sender sender;
    sender.size = c.size;
    sender.data_to = c.data_to;
    sender.with_end = c.with_end;
    sender.install();
    run_captured([] { EXPECT_FALSE(fast_receive_files()); }); // ends at the goodbye
    ASSERT_EQ(sender.grants, 2);
    if (c.brief) {
        EXPECT_GE(sender.waited, 8000 / 8);
        EXPECT_LT(sender.waited, 8000 / 4);
    } else {
        EXPECT_GE(sender.waited, 8000);
    }
    EXPECT_FALSE(fake::port.quick_silence); // the next reader of the line waits as long as ever
}

const LostEnd kLostEnds[] = {
    {"whole_burst", 64 * 1024, 16 * 1024, false, true},
    {"last_frame_too", 64 * 1024, 15 * 1024, false, true},
    {"stream_end", 5000, 5000, true, true},
    {"half_way", 64 * 1024, 8 * 1024, false, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, FastReceive, testing::ValuesIn(kLostEnds),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
