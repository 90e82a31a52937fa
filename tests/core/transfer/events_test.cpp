// The events of "S", "R" and a scripted batch, in the order their followers get them, in a
// fixed text form: "named A.TXT; sized 1280 binary; progress 1024 80%; ended kept 1100".
#include "common/app.h"
#include "link/link.h"
#include "tests/core/transfer/transfer_support.h"
#include "tests/fakes/fake_layer.h"
#include "transfer/batch.h"
#include "transfer/events.h"
#include "transfer/transfer.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

using namespace xfer;

namespace {

// Every event as text; the link's state only where it changed.
struct Recorder {
    std::string text;
    // 999 means no state seen yet, so the first XFER_LINK event is written even if its state is 0,
    // which reads as "wait".
    int link = 999;
    // The sink carries this recorder's own address as its user pointer, so a copied Recorder would
    // still write into the original.
    transfer_sink sink = {XFER_ALL_KINDS, take, this, nullptr};

    // The link state is reset with the text: the "S" case ends on "good", and without the reset
    // the next case would lose its own leading "good".
    void clear() {
        text.clear();
        link = 999;
    }
    void add(const std::string &s) { text += (text.empty() ? "" : "; ") + s; }
    static void take(const transfer_event &e, void *user) {
        Recorder &r = *static_cast<Recorder *>(user);
        // The space belongs to the name, so an event with a null name leaves just the bare word,
        // as with "named" in the sending cases.
        std::string name = e.name ? std::string(" ") + e.name : "";
        std::string bytes = std::to_string(e.bytes);
        std::string kept = e.ended.kept ? "kept " : "failed ";
        switch (e.kind) {
        case XFER_TABLE: r.add("table"); break;
        case XFER_OFFERED: r.add("offered" + name); break;
        case XFER_NAMED: r.add("named" + name); break;
        case XFER_SIZED: r.add("sized " + bytes + (e.sized.mode ? " binary" : " text")); break;
        case XFER_PROGRESS:
            r.add("progress " + bytes + " " + std::to_string(e.progress.percent) + "%");
            break;
        case XFER_ENDED: r.add("ended " + kept + bytes); break;
        case XFER_FILE_DONE:
            // The reason is appended even for a kept file, where the expected texts need it to be
            // empty; only a failure gets the colon, as in "failed 0: name refused".
            r.add("done" + name + " " + kept + bytes + (e.ended.kept ? "" : ": ") + e.reason);
            break;
        case XFER_ANSWERED: r.add("answered"); break;
        case XFER_LINK:
            // Raw states are compared, not words, so a change from one positive state to another
            // would write "good" twice.
            if (e.link.state != r.link)
                r.add(e.link.state > 0 ? "good" : e.link.state < 0 ? "retry" : "wait");
            r.link = e.link.state;
            break;
        // An unlisted kind still leaves its number in the text, so it breaks the comparison
        // instead of passing unnoticed.
        default: r.add("kind " + std::to_string(e.kind));
        }
    }
};

class Events : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_all();
        transfer_follow(&recorder.sink);
    }
    // The followed sink lives inside this fixture, so it is unfollowed before the fixture is
    // destroyed.
    void TearDown() override { transfer_unfollow(&recorder.sink); }
    TempTree tree;
    Recorder recorder;
};

Bytes name_bytes(const std::string &name) {
    Bytes b = bytes_of(name);
    b.push_back(0);
    return b;
}

struct ReceiveCase {
    const char *what;
    std::string name; // as sent, before its NUL
    size_t size;
    const char *events;
};

// The header argument is the size shifted down by 8 bits, 4 for 1100, so the announced 1280
// differs from the 1100 bytes finally kept. The 80% is 1024 of 1280. The empty file has no
// progress event, and the refused name ends before any size is reported.
TEST_F(Events, Receiving) {
    const ReceiveCase cases[] = {
        {"kept", "A.BIN", 1100,
         "table; good; named A.BIN; sized 1280 binary; progress 1024 80%; ended kept 1100; "
         "done A.BIN kept 1100; wait"},
        {"empty", "E.BIN", 0,
         "table; good; named E.BIN; sized 512 binary; ended kept 0; done E.BIN kept 0; "
         "wait"},
        {"refused name", "A B", 5,
         "table; good; named A B; ended failed 0; done A B failed 0: name refused; retry; "
         "wait"},
    };
    for (const ReceiveCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The sink is followed once in SetUp, so it has to stay followed through this reset.
        reset_all();
        recorder.clear();
        SenderPeer peer;
        peer.files = {file_packets(name_bytes(c.name), 1, uint16_t(c.size >> 8), 0, 10273,
                                   random_bytes(c.size, 3))};
        peer.install();
        run_captured(receive_files);
        EXPECT_EQ(recorder.text, c.events);
    }
}

struct SendCase {
    const char *what;
    std::function<void()> command;
    std::function<int(size_t, const Packet &)> reply; // ACK for every packet when empty
    const char *events;
};

// "S" reports the table but no "answered" or "done", while a batch reports those two and no table.
// Refusing only packet type 3 lets all the data through first, so that failure still counts 1100
// bytes; cancelling from the first packet gives no "named" or "ended" at all.
TEST_F(Events, Sending) {
    const SendCase cases[] = {
        {"S", [] { send_files("K.TXT"); }, nullptr,
         "table; offered K.TXT; good; named; sized 1100 binary; progress 1024 80%; ended kept "
         "1100"},
        {"batch", [] { send_batch_name("K.TXT", 1); }, nullptr,
         "offered K.TXT; good; named; sized 1100 binary; progress 1024 80%; ended kept 1100; "
         "answered; done K.TXT kept 1100"},
        {"batch, name cancelled", [] { send_batch_name("K.TXT", 0); },
         [](size_t, const Packet &) { return int(CAN); },
         "offered K.TXT; retry; answered; done K.TXT failed 0: cancelled by the receiver"},
        {"batch, end refused", [] { send_batch_name("K.TXT", 1); },
         [](size_t, const Packet &p) { return p.type == 3 ? int(CAN) : int(ACK); },
         "offered K.TXT; good; named; sized 1100 binary; progress 1024 80%; retry; ended failed "
         "1100; answered; done K.TXT failed 1100: cancelled by the receiver"},
        {"batch, nothing matches", [] { send_batch_name("NONE.TXT", 1); }, nullptr,
         "done NONE.TXT failed 0: no such file"},
    };
    tree.write("k.txt", random_bytes(1100, 4));
    // Set once before the loop, so the mode must survive each reset_all for later cases to report
    // "binary".
    settings.send_mode = 1;
    for (const SendCase &c : cases) {
        SCOPED_TRACE(c.what);
        reset_all();
        recorder.clear();
        ReceiverPeer peer;
        peer.reply = c.reply;
        peer.install();
        run_captured(c.command);
        EXPECT_EQ(recorder.text, c.events);
    }
}

} // namespace
