// The "S" command against a scripted receiver, reading real files from a temporary directory;
// and what it sends, played to the receiver, recreates the files.
#include "common/app.h"
#include "link/link.h"
#include "tests/core/transfer/transfer_support.h"
#include "tests/fakes/fake_layer.h"
#include "transfer/transfer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace xfer;

namespace {

// These tests run the send command on real files and examine the packets that a scripted receiver
// heard. A test sets the send mode, writes its files, may give the receiver hooks that refuse a
// packet or press a key, and then runs the command with the typed name. The packets stay in the
// receiver's list, and the helpers turn them into short texts, words and joined data by index. A
// file takes its name at index 0, four words at 1 to 4, data from 5 and an end packet last, and
// the next file follows directly. The last test feeds the recorded packets to the receive command.
class Send : public ::testing::Test {
  protected:
    void SetUp() override { reset_all(); }
    void run(const char *typed) {
        peer.install();
        run_captured([&] { send_files(typed); });
    }
    // What the receiver heard, one text per packet: "type/seq/count".
    std::vector<std::string> shapes() const {
        std::vector<std::string> s;
        for (auto &h : peer.heard)
            s.push_back(std::to_string(h.packet.type) + "/" + std::to_string(h.packet.seq) + "/" +
                        std::to_string(h.packet.data.size()));
        return s;
    }
    // Words travel low byte first: 10273 is 0x2821 and arrives as 0x21, 0x28. The checked access
    // makes a missing or short packet throw instead of reading past the end.
    uint16_t word(size_t i) const {
        const Bytes &d = peer.heard.at(i).packet.data;
        return uint16_t(d.at(0) | d.at(1) << 8);
    }
    // `end` itself is not included, so passing the index of the end packet gives exactly the
    // file's data. The indices are not checked here.
    Bytes data_of_file(size_t first, size_t end) const {
        Bytes b;
        for (size_t i = first; i < end; i++)
            b.insert(b.end(), peer.heard[i].packet.data.begin(), peer.heard[i].packet.data.end());
        return b;
    }
    // The text keeps the closing NUL. Expected names are therefore built with an explicit length,
    // as a plain literal would stop before it.
    std::string name_at(size_t i) const {
        const Bytes &d = peer.heard.at(i).packet.data;
        return std::string(d.begin(), d.end());
    }
    TempTree tree;
    // The list of heard packets grows for as long as the object lives. Tests that run the command
    // several times put a fresh peer here, so that the indices count from 0 again.
    ReceiverPeer peer;
};

TEST_F(Send, ThousandBytesInEightPackets) {
    settings.send_mode = 1;
    Bytes content = random_bytes(1000, 5);
    content[0] = 'A';
    tree.write("k.bin", content);
    tree.set_mtime("k.bin", local_time(1990, 1, 1, 12, 34, 56));
    run("K.BIN");
    EXPECT_EQ(shapes(),
              (std::vector<std::string>{"0/0/6", "1/1/2", "1/2/2", "1/3/2", "1/4/2", "2/5/128",
                                        "2/6/128", "2/7/128", "2/8/128", "2/9/128", "2/10/128",
                                        "2/11/128", "2/12/104", "3/13/0"}));
    for (auto &h : peer.heard)
        EXPECT_TRUE(h.checksum_ok);
    EXPECT_EQ(name_at(0), std::string("K.BIN\0", 6));
    EXPECT_EQ(word(1), 1);
    // The size in units of 256 bytes, cut down: 1,000 / 256 gives 3.
    EXPECT_EQ(word(2), 3);
    EXPECT_EQ(word(3), dos_time_of(12, 34, 56));
    EXPECT_EQ(word(4), 10273);
    EXPECT_EQ(data_of_file(5, 13), content);
    // One progress update, after the eighth data packet: shown when the end packet goes out.
    EXPECT_EQ(peer.heard[12].row18.substr(51, 11), std::string(11, ' '));
    // 97 fits 1,000 bytes measured against the 1K on the line: 1,000 of 1,024 is 97.6 percent, cut
    // down. The finished line shows 100 all the same.
    EXPECT_EQ(peer.heard[13].row18.substr(51, 11), "   1000  97");
    EXPECT_EQ(line(17), columns({{5, "K.BIN"},
                                 {22, "    1K"},
                                 {29, "Binary"},
                                 {38, "*"},
                                 {51, "   1000 100"},
                                 {64, "Complete"}}));
    EXPECT_EQ(transfer_stats.sent_packets, 14u);
    EXPECT_EQ(transfer_stats.sent_bytes, 1000u + 6 + 8);
    // Row 2 takes the error messages, so blanks there mean that none was shown.
    EXPECT_EQ(fake::text_at(2, 0, 40), std::string(40, ' '));
}

TEST_F(Send, TextModeSevenBytes) {
    settings.send_mode = 0;
    // In text mode the CR before the LF is dropped and byte 26 ends the file. Of the 7 bytes, 4
    // are sent, and the 'E' behind the 26 never goes out.
    tree.write("t.txt", {'A', 'B', 13, 10, 'D', 26, 'E'});
    run("T.TXT");
    EXPECT_EQ(shapes(), (std::vector<std::string>{"0/0/6", "1/1/2", "1/2/2", "1/3/2", "1/4/2",
                                                  "2/5/4", "3/6/0"}));
    EXPECT_EQ(word(1), 0);
    EXPECT_EQ(word(2), 0);
    EXPECT_EQ(data_of_file(5, 6), bytes_of("AB\nD"));
}

// The automatic choice judges each file by all of its bytes: text only when the text form
// carries it unchanged but for its line ends; anything it would change goes byte for byte.
TEST_F(Send, AutomaticModeByEachFileWhole) {
    Bytes late_high(300, 'a');
    late_high.push_back(0xC4); // beyond the first 128 bytes
    struct {
        const char *what;
        Bytes content;
        uint16_t mode;
        Bytes sent;
    } cases[] = {
        {"DOS lines", bytes_of("one\r\ntwo\n"), 0, bytes_of("one\ntwo\n")},
        {"a Ctrl-Z as the last byte", bytes_of("ab\r\n\x1A"), 0, bytes_of("ab\n")},
        {"empty", {}, 0, {}},
        {"a NUL", {'x', 0, 'y'}, 1, {'x', 0, 'y'}},
        {"a byte above 127 late in the file", late_high, 1, late_high},
        {"a Ctrl-Z before the end", bytes_of("ab\x1A\r\ncd"), 1, bytes_of("ab\x1A\r\ncd")},
        {"a lone CR", bytes_of("a\rb\r\n"), 1, bytes_of("a\rb\r\n")},
        {"a CR at the end", bytes_of("a\r"), 1, bytes_of("a\r")},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one test body, so the fixture's reset is repeated by hand. With the old
        // peer, `word(1)` would still read the first case's packet.
        SetUp();
        peer = ReceiverPeer();
        settings.send_mode = 2;
        tree.write("a.txt", c.content);
        run("A.TXT");
        // An empty file has the fewest packets: the name, four words and the end, 6 in all. The
        // check also protects the index arithmetic below, so it must stop the test.
        ASSERT_GE(peer.heard.size(), 6u);
        EXPECT_EQ(word(1), c.mode);
        EXPECT_EQ(data_of_file(5, peer.heard.size() - 1), c.sent);
        if (!c.content.empty()) { // the finished line shows the mode used
            // The text of `line` begins at screen column 5, so the mode in column 29 is found at
            // position 24.
            EXPECT_EQ(line(17).substr(29 - 5, 6), c.mode ? "Binary" : "Text  ");
        }
    }
}

// Each file of one command is judged on its own, in either order.
TEST_F(Send, AutomaticModeForEveryFileOfACommand) {
    for (bool text_first : {true, false}) {
        SCOPED_TRACE(text_first ? "text first" : "binary first");
        SetUp();
        peer = ReceiverPeer();
        settings.send_mode = 2;
        // The binary content also holds a CR LF pair and a 26 with a byte behind it. Sent as text
        // it would lose bytes, so a mode carried over from the other file shows up in the data.
        Bytes text = bytes_of("two\r\n"), binary = {0xC4, 13, 10, 26, 'x'};
        tree.write("a.txt", text_first ? text : binary);
        tree.write("b.txt", text_first ? binary : text);
        run("*.TXT");
        // Both files are short enough for one data packet, so each takes 7 packets. The second
        // file's mode is at 7 + 1 = 8 and its data at 7 + 5 = 12.
        ASSERT_EQ(peer.heard.size(), 14u);
        EXPECT_EQ(word(1), text_first ? 0 : 1);
        EXPECT_EQ(word(8), text_first ? 1 : 0);
        EXPECT_EQ(data_of_file(12, 13), text_first ? binary : bytes_of("two\n"));
    }
}

TEST_F(Send, EmptyFileLeavesItsLineForTheNext) {
    settings.send_mode = 1;
    tree.write("a.txt", {});
    tree.write("b.txt", bytes_of("b"));
    run("*.TXT");
    // The empty file has no packet of type 2; its end packet follows the words at once. Numbering
    // starts again at 0 with the next name.
    EXPECT_EQ(shapes(), (std::vector<std::string>{"0/0/6", "1/1/2", "1/2/2", "1/3/2", "1/4/2",
                                                  "3/5/0", "0/0/6", "1/1/2", "1/2/2", "1/3/2",
                                                  "1/4/2", "2/5/1", "3/6/0"}));
    EXPECT_EQ(fake::text_at(17, 5, 5), "B.TXT"); // written over the empty file's line
    EXPECT_EQ(fake::text_at(16, 5, 5), "     ");
}

TEST_F(Send, DirectoryPrefixOpensThereAndSendsBareNames) {
    settings.send_mode = 1;
    fs::create_directory(tree.work / "sub");
    tree.write("sub/x.txt", bytes_of("x"));
    tree.write("x.txt", bytes_of("not this one"));
    // Both kinds of separator, and both a pattern and a plain name, must lead to the same file.
    // The same name in the current directory would give itself away by its content.
    for (const char *typed : {"SUB\\*.TXT", "sub/x.txt"}) {
        SCOPED_TRACE(typed);
        SetUp();
        peer = ReceiverPeer();
        run(typed);
        ASSERT_EQ(peer.heard.size(), 7u);
        EXPECT_EQ(name_at(0), std::string("X.TXT\0", 6));
        EXPECT_EQ(data_of_file(5, 6), bytes_of("x"));
    }
}

TEST_F(Send, OnlyOrdinaryFiles) {
    settings.send_mode = 1;
    // Opening a FIFO for reading normally blocks until a writer comes, so a sender that did not
    // skip it could hang here.
    ASSERT_EQ(mkfifo((tree.work / "f.txt").c_str(), 0600), 0);
    fs::create_directory(tree.work / "d.txt");
    tree.write(".h.txt", bytes_of("hidden"));
    tree.write("o.txt", bytes_of("o"));
    run("*.TXT");
    ASSERT_EQ(peer.heard.size(), 7u);
    EXPECT_EQ(name_at(0), std::string("O.TXT\0", 6));
}

TEST_F(Send, NothingMatches) {
    // The message waits for a key, so the key must be there before the command starts. That no key
    // waits afterwards shows that the prompt consumed it.
    fake::push_key('k');
    run("NOPE.TXT");
    EXPECT_TRUE(peer.heard.empty());
    EXPECT_EQ(fake::text_at(17, 5, 50), " * * * NOPE.TXT: No such file or directory * * *  ");
    EXPECT_EQ(fake::text_at(18, 5, 20), " ... press any key: ");
    EXPECT_FALSE(fake::keys_waiting());
}

// The receiver cancels: abort packet, then the same file again from its name, until a key.
TEST_F(Send, CancelledFileStartsAgainUntilAKey) {
    settings.send_mode = 1;
    // 300 bytes make data packets 5, 6 and 7, the last with 44 bytes. The CAN comes at 6, so
    // number 7 goes to the abort packet instead.
    tree.write("x.txt", random_bytes(300, 6));
    int names = 0;
    peer.reply = [&](size_t, const Packet &p) {
        // A name packet opens each attempt, so this counts the attempts.
        if (p.type == 0) names++;
        return p.type == 2 && p.seq == 6 ? int(CAN) : int(ACK);
    };
    peer.after_packet = [&](size_t) {
        // The key comes after the second attempt's abort. Without it the receiver would cancel
        // again and again, and the command would not end.
        if (names == 2 && peer.heard.back().packet.type == 8) fake::push_key('k');
    };
    run("X.TXT");
    EXPECT_EQ(shapes(),
              (std::vector<std::string>{"0/0/6", "1/1/2", "1/2/2", "1/3/2", "1/4/2", "2/5/128",
                                        "2/6/128", "8/7/0", "0/0/6", "1/1/2", "1/2/2", "1/3/2",
                                        "1/4/2", "2/5/128", "2/6/128", "8/7/0"}));
    EXPECT_EQ(fake::text_at(2, 3, 24), "Error sending file X.TXT");
    // Each attempt leaves a line of its own, so the one file fills both rows.
    EXPECT_EQ(fake::text_at(16, 64, 5), "ERROR");
    EXPECT_EQ(fake::text_at(17, 64, 5), "ERROR");
}

TEST_F(Send, KeyBetweenDataPacketsSendsAbort) {
    settings.send_mode = 1;
    tree.write("x.txt", random_bytes(1000, 7));
    tree.write("y.txt", bytes_of("y"));
    peer.after_packet = [&](size_t i) {
        // Index 6 is the second data packet. The sender notices the key before the third, whose
        // number 7 the abort packet takes, and the second file is not begun.
        if (i == 6) fake::push_key('k');
    };
    run("*.TXT");
    EXPECT_EQ(shapes(), (std::vector<std::string>{"0/0/6", "1/1/2", "1/2/2", "1/3/2", "1/4/2",
                                                  "2/5/128", "2/6/128", "8/7/0"}));
    EXPECT_EQ(fake::text_at(17, 64, 5), "ERROR");
    EXPECT_EQ(fake::text_at(2, 3, 24), std::string(24, ' ')); // no error message
}

TEST_F(Send, KeyAfterACompletedFileStopsTheRest) {
    settings.send_mode = 1;
    tree.write("x.txt", bytes_of("x"));
    tree.write("y.txt", bytes_of("y"));
    peer.after_packet = [&](size_t i) {
        // With one data packet, index 6 is the end packet of the first file. The key therefore
        // comes too late to abort that file, and just keeps the next from starting.
        if (i == 6) fake::push_key('k');
    };
    run("*.TXT");
    EXPECT_EQ(peer.heard.size(), 7u);
    EXPECT_EQ(fake::text_at(17, 64, 8), "Complete");
    EXPECT_EQ(fake::text_at(2, 3, 24), std::string(24, ' '));
}

// What the sender puts on the line, played to the receiver in another directory, makes the
// same files with the same times.
TEST_F(Send, RoundTrip) {
    // In the text case the CR LF pairs become LF, the lone CR stays, and what follows the 0x1A is
    // lost. The literal is split there because the letters "af" would otherwise be read as further
    // hex digits.
    struct {
        const char *name;
        Bytes content;
        int send_mode;
        Bytes arrives;
    } cases[] = {
        {"r.bin", random_bytes(20000, 8), 1, random_bytes(20000, 8)},
        {"t.txt",
         bytes_of("one\r\ntwo\rthree\r\n\x1a"
                  "after"),
         0, bytes_of("one\ntwo\rthree\n")}, // in the host's form
        {"e.txt", {}, 1, {}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        peer = ReceiverPeer();
        settings.send_mode = int16_t(c.send_mode);
        tree.write(c.name, c.content);
        // The seconds are even on purpose of the format: DOS times count in steps of two seconds,
        // so an odd second could not come back unchanged.
        time_t stamp = local_time(2020, 6, 7, 8, 9, 10);
        tree.set_mtime(c.name, stamp);
        run(c.name);
        // The original must go, or the checks below could find it instead of a file made by the
        // receiver.
        fs::remove(tree.work / c.name);

        // The screen and counters are reset between the two commands. The packets survive this
        // because they are held in `peer`, and they are replayed unchanged as one file.
        reset_all();
        SenderPeer sender;
        std::vector<Packet> packets;
        for (auto &h : peer.heard)
            packets.push_back(h.packet);
        sender.files = {packets};
        sender.install();
        run_captured(receive_files);
        EXPECT_EQ(sender.log, std::vector<std::string>{"done"});
        EXPECT_EQ(tree.read(c.name), c.arrives);
        EXPECT_EQ(tree.mtime(c.name), stamp);
    }
}

} // namespace
