// Nothing lost on everyday paths: a sender that dies within a file and a new one on the same
// line, names that DOS aliases would confuse, the automatic text or binary choice, files the
// receiver must not replace, and files that change while they are sent.
#include "tests/e2e/scripted_util.h"

namespace e2e::xfer {
namespace {

// The packets of a file up to some point, from a peer that then falls silent (killed, or its
// cable pulled), then a real `send` on the same line within the receiver's patience. The new
// file arrives whole; the older file of the dead sender's name keeps its content unless the
// new file is the one of that name; nothing else is left.
TEST(NoLoss, ADeadSendersNumbersDoNotSwallowTheNextFile) {
    struct Case {
        const char *what;
        int words;        // parameter words the dead sender got through
        int data;         // data packets after them
        const char *next; // the file the new sender sends
    } cases[] = {
        {"dies in its words, another file follows", 2, 0, "B.BIN"},
        {"dies in its data, another file follows", 4, 3, "B.BIN"},
        {"dies in its data, the same name follows", 4, 3, "A.BIN"},
    };
    const std::string older = "the older a.bin\n";
    const std::string dead = random_bytes(1000, 7), next = random_bytes(3000, 8);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dirs{"/tmp", "NL"};
        std::string s = dirs.make_dir("SND"), r = dirs.make_dir("RCV");
        put_file(r + "/a.bin", older, kStamp - 86400);
        put_file(s + "/" + c.next, next, kStamp);
        Pc station;
        station.start(scripted_on(station, r, {"receive", "--idle", "2"}));
        {
            Peer peer(station.line());
            ASSERT_EQ(peer.exchange(0, 0, std::string("A.BIN") + '\0'), ACK);
            const uint16_t words[4] = {1, uint16_t(dead.size() / 256), 0x6000, 0x5821};
            for (int i = 0; i < c.words; i++)
                ASSERT_EQ(peer.exchange(1, uint8_t(1 + i), Peer::word(words[i])), ACK);
            for (int i = 0; i < c.data; i++)
                ASSERT_EQ(peer.exchange(2, uint8_t(5 + i), dead.substr(size_t(i) * 128, 128)), ACK);
        }
        Joined sender(scripted(TALLIVER_PC, s, {"send", "--mode", "binary", c.next}),
                      station.line());
        ExitStatus a = sender.term.wait_exit(kRun), b = station.term.wait_exit(kRun);
        std::string err = station.term.stderr_text();
        EXPECT_TRUE(a.exited && a.code == 0) << a.describe() << sender.term.stderr_text();
        bool same = std::string(c.next) == "A.BIN";
        if (!same) {
            EXPECT_TRUE(b.exited && b.code == 1) << b.describe() << err;
            EXPECT_TRUE(has_line_with(err, "A.BIN: cut short")) << err;
        }
        EXPECT_EQ(join(tree(r)), same ? "[a.bin]" : "[a.bin, b.bin]");
        EXPECT_TRUE(same_bytes(read_host_file(r + "/a.bin"), same ? next : older));
        if (!same) {
            EXPECT_TRUE(same_bytes(read_host_file(r + "/b.bin"), next));
        }
    }
}

} // namespace
} // namespace e2e::xfer
