// The fast link's sending side against a scripted receiver on the fake port: where a stream's
// end frame goes.
#include "layer/dos.h"
#include "link/fast.h"
#include "link/link.h"
#include "tests/core/transfer/transfer_support.h"
#include "tests/fakes/fake_layer.h"
#include "tests/support/fast_frame.h"
#include "transfer/fast.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace xfer;

namespace {

// A grant for file `file`: serial, outcome of the file before, header held, limit, no ranges.
Bytes grant(uint8_t file, uint8_t serial, uint8_t last, uint8_t header, uint32_t next,
            uint32_t limit) {
    return support::fast_frame(FRAME_GRANT, file, next,
                               {serial, last, header, uint8_t(limit), uint8_t(limit >> 8),
                                uint8_t(limit >> 16), uint8_t(limit >> 24), 0});
}

// Reads the frames the sender sends; at each `O` it notes the burst's types and grants again:
// the rest of the file, or once its end came, the next file.
struct Receiver {
    uint32_t size = 0;
    Bytes tx;
    std::string bursts, burst;
    bool ended = false;
    uint8_t serial = 1;

    void install() {
        fake::port.on_tx = [this](uint8_t b) {
            tx.push_back(b);
            if (tx[0] != FRAME_MARK) {
                tx.clear();
                return;
            }
            if (tx.size() < 9 || tx.size() < 13u + (tx[7] | tx[8] << 8)) return;
            char type = char(tx[1]);
            tx.clear();
            burst += type;
            if (type == 'E') ended = true;
            if (type != 'O') return;
            bursts += (bursts.empty() ? "" : " ") + burst;
            burst.clear();
            Bytes next = ended ? grant(1, ++serial, 1, 0, 0, 16384)
                               : grant(0, ++serial, 2, 1, size, size + 16384);
            for (uint8_t x : next)
                fake::port.rx.push_back(x);
        };
    }
};

// A stream that ends exactly at the grant's limit: the sender learns that it ends there, and its
// end frame goes within that burst, not in a burst of its own a turn of the line later.
TEST(FastSend, AStreamThatEndsAtTheLimitEndsWithinTheBurst) {
    for (uint32_t size : {4096u, 4000u}) {
        SCOPED_TRACE(std::to_string(size) + " bytes, the limit 4096");
        reset_all();
        TempTree tree;
        tree.write("EXACT.BIN", random_bytes(size, 5));
        fast_agreed = {FAST_VERSION, FAST_CAP_LINK, 1024, 16};
        fast_in_use = true;
        for (uint8_t x : grant(0, 1, 2, 0, 0, 4096))
            fake::port.rx.push_back(x);
        ASSERT_EQ(fast_read_grant(&fast_first_grant, 1, false), FAST_GRANTED);
        Receiver receiver;
        receiver.size = size;
        receiver.install();
        FILE *f = dos_fopen("EXACT.BIN", "rb");
        ASSERT_NE(f, nullptr);
        fast_source source = {f,
                              "EXACT.BIN",
                              1,
                              int64_t(size),
                              0x5A21,
                              0,
                              [](FILE *, int64_t) { return false; },
                              nullptr,
                              0,
                              false,
                              false};
        int64_t acked = 0;
        fast_send_begin();
        run_captured([&] { EXPECT_EQ(fast_send_file(source, &acked), LINK_ACKED); });
        fclose(f);
        EXPECT_EQ(acked, int64_t(size));
        EXPECT_EQ(receiver.bursts, "FDDDDEO");
    }
}

} // namespace
