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
        ExitStatus a = sender.term.wait_exit(kTransfer), b = station.term.wait_exit(kTransfer);
        std::string err = station.term.stderr_text();
        EXPECT_TRUE(a.exited && a.code == 0) << a.describe() << sender.term.stderr_text();
        // The cut file is a failure, unless the same file arrived after it.
        bool same = std::string(c.next) == "A.BIN";
        EXPECT_TRUE(b.exited && b.code == (same ? 0 : 1)) << b.describe() << err;
        EXPECT_EQ(has_line_with(err, "A.BIN: cut short"), !same) << err;
        EXPECT_EQ(join(tree(r)), same ? "[a.bin]" : "[a.bin, b.bin]");
        EXPECT_TRUE(same_bytes(read_host_file(r + "/a.bin"), same ? next : older));
        if (!same) {
            EXPECT_TRUE(same_bytes(read_host_file(r + "/b.bin"), next));
        }
    }
}

// What a received file must never replace, whoever runs the receiver (root too, as under CI): a
// file that only an alias makes look like the incoming name, a read-only file, and a link to
// one. The alias case keeps the new file beside the other (under its own host name where that
// travels with it, over the fast link); the read-only ones fail the file on both sides, named.
TEST(NoLoss, ReceivedFilesReplaceOnlyWhatTheyMay) {
    struct Case {
        const char *what;
        const char *sent;     // host name in the sender's directory
        const char *existing; // host name in the receiver's directory
        const char *link;     // when set: `existing` is a link of this name to it
        mode_t mode;
        int status;         // of both sides
        const char *arrive; // host name of the new file in the receiver's directory
        bool classic;       // sent with --classic: the DOS name alone travels
    } cases[] = {
        {"a long name's alias", "report_2023.txt", "report_2022.txt", nullptr, 0644, 0,
         "report_2023.txt"},
        {"a long name's alias, the DOS name alone", "report_2023.txt", "report_2022.txt", nullptr,
         0644, 0, "report~1.txt", true},
        {"a read-only file", "BIG.BIN", "big.bin", nullptr, 0444, 1, nullptr},
        {"a link to a read-only file", "BIG.BIN", "target.bin", "big.bin", 0444, 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dirs{"/tmp", "NL"};
        std::string s = dirs.make_dir("SND"), r = dirs.make_dir("RCV");
        const std::string older = random_bytes(700, 3), sent = random_bytes(5000, 4);
        put_file(r + "/" + c.existing, older, kStamp - 86400);
        ASSERT_EQ(chmod((r + "/" + c.existing).c_str(), c.mode), 0);
        if (c.link) {
            ASSERT_EQ(symlink(c.existing, (r + "/" + c.link).c_str()), 0);
        }
        put_file(s + "/" + c.sent, sent, kStamp);
        Pair pair;
        std::vector<std::string> send = {"send", "--mode", "binary", c.sent};
        if (c.classic) send.push_back("--classic");
        pair.start(scripted(TALLIVER_PC, s, send),
                   scripted(TALLIVER_PC, r, {"receive", "--idle", "2"}));
        ExitStatus a = pair.a.wait_exit(kTransfer), b = pair.b.wait_exit(kTransfer);
        std::string err_a = pair.a.stderr_text(), err_b = pair.b.stderr_text();
        EXPECT_TRUE(a.exited && a.code == c.status) << a.describe() << err_a;
        EXPECT_TRUE(b.exited && b.code == c.status) << b.describe() << err_b;
        EXPECT_TRUE(same_bytes(read_host_file(r + "/" + c.existing), older));
        EXPECT_EQ(mtime_of(r + "/" + c.existing), kStamp - 86400);
        std::vector<std::string> want = {c.existing};
        if (c.link) want.push_back(c.link);
        if (c.arrive) want.push_back(c.arrive);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(join(tree(r)), join(want)); // nothing else, no temporary file
        if (c.arrive) {
            EXPECT_TRUE(same_bytes(read_host_file(r + "/" + c.arrive), sent));
        } else {
            // Refused before its data: the fast link's answer, on both sides.
            EXPECT_TRUE(has_line_with(err_a, "BIG.BIN: Refused: not writable")) << err_a;
            EXPECT_TRUE(has_line_with(err_b, "BIG.BIN: Refused: not writable")) << err_b;
        }
    }
}

// The automatic choice on both editions: every file arrives as it was, save the line ends of a
// file that the text form carries unchanged otherwise, and the receiver's table shows the mode
// each one went in.
TEST(NoLoss, AutomaticModeKeepsEveryFileWhole) {
    std::string late(200, 'x');
    late += "\xe9 late";
    struct File {
        const char *name;
        std::string content, arrives;
        const char *mode;
    } files[] = {
        {"ARCHIVE.TAR", tar_like(), tar_like(), "Binary"},
        {"LINES.TXT", "one\r\ntwo\r\n", "one\ntwo\n", "Text"},
        {"LONECR.TXT", "a\rb\r\n", "a\rb\r\n", "Binary"},
        {"LATE.DAT", late, late, "Binary"},
    };
    for (const char *program : {TALLIVER_PC, TALLIVER_TERM}) {
        SCOPED_TRACE(program);
        TempDir dirs{"/tmp", "NL"};
        std::string s = dirs.make_dir("SND"), r = dirs.make_dir("RCV");
        std::vector<std::string> args = {"send"};
        for (const File &f : files) {
            put_file(s + "/" + f.name, f.content, kStamp);
            args.push_back(f.name);
        }
        Pair pair;
        pair.start(scripted(program, s, args), spawn_in(TALLIVER_PC, r));
        ASSERT_TRUE(start_receiving(pair.b));
        ExitStatus st = pair.a.wait_exit(kTransfer);
        EXPECT_TRUE(st.exited && st.code == 0) << st.describe() << pair.a.stderr_text();
        ASSERT_TRUE(pair.b.wait_until(
            [&](const Snapshot &snap) { return history(snap).size() == std::size(files); },
            "every file's finished line"));
        std::vector<StatusLine> h = history(pair.b.snapshot());
        for (size_t i = 0; i < std::size(files); i++) {
            const File &f = files[i];
            EXPECT_EQ(h[i].name, f.name);
            EXPECT_EQ(h[i].mode, f.mode) << f.name;
            EXPECT_EQ(h[i].status, "Complete") << f.name;
            EXPECT_TRUE(same_bytes(read_host_file(r + "/" + to_lower(f.name)), f.arrives))
                << f.name;
        }
    }
}

// A file that changes while it goes (appended to, or rewritten in place) is failed by the
// sender, named, after its last read: the receiver drops what came, and an older file of the
// name stays as it was.
TEST(NoLoss, AFileThatChangesWhileSentIsFailed) {
    struct Case {
        const char *what;
        bool append; // else rewritten in place, the same length
    } cases[] = {{"appended to", true}, {"rewritten in place", false}};
    const std::string content = random_bytes(60000, 11), older = "older big.bin\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dirs{"/tmp", "NL"};
        std::string s = dirs.make_dir("SND"), r = dirs.make_dir("RCV");
        put_file(s + "/BIG.BIN", content, kStamp);
        put_file(r + "/big.bin", older, kStamp - 86400);
        Pc one, two;
        one.start(scripted_on(one, s, {"send", "--mode", "binary", "BIG.BIN"}));
        two.start(scripted_on(two, r, {"receive", "--idle", "2"}));
        Relay relay(one.line(), two.line(), {11520}); // 115200 bit/s: time to act mid-file
        ASSERT_TRUE(eventually( // the receiver's temporary file has had its first write
            [&] {
                for (const auto &e : std::filesystem::directory_iterator(r))
                    if (e.path().filename() != "big.bin" && e.file_size() > 10000) return true;
                return false;
            },
            kTransfer));
        if (c.append) {
            std::FILE *f = std::fopen((s + "/BIG.BIN").c_str(), "ab");
            ASSERT_TRUE(f);
            std::fputs("more", f);
            std::fclose(f);
        } else {
            put_file(s + "/BIG.BIN", random_bytes(content.size(), 12), kStamp + 3600);
        }
        ExitStatus a = one.term.wait_exit(kTransfer), b = two.term.wait_exit(kTransfer);
        std::string err_a = one.term.stderr_text(), err_b = two.term.stderr_text();
        EXPECT_TRUE(a.exited && a.code == 1) << a.describe() << err_a;
        EXPECT_TRUE(has_line_with(err_a, "BIG.BIN: changed while it was sent")) << err_a;
        EXPECT_TRUE(b.exited && b.code == 1) << b.describe() << err_b;
        EXPECT_TRUE(only_file_untouched(r, "big.bin", older, kStamp - 86400));
    }
}

// In binary mode the receiver keeps a file only as long as its sender announced (the length in
// 256-byte units): anything else changed while it went, or comes from a faulty sender.
TEST(NoLoss, ABinaryFileOfAnotherLengthThanAnnouncedIsNotKept) {
    struct Case {
        uint16_t units;
        size_t length;
        bool kept;
    } cases[] = {{1, 256, true}, {1, 511, true},  {1, 255, false}, {1, 512, false},
                 {0, 255, true}, {0, 300, false}, {10, 300, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE("units " + std::to_string(c.units) + ", " + std::to_string(c.length) +
                     " bytes");
        TempDir dir{"/tmp", "NL"};
        Pc station;
        station.start(scripted_on(station, dir.path(), {"receive", "--idle", "1"}));
        Peer peer(station.line());
        const std::string data = random_bytes(c.length, 13);
        ASSERT_EQ(peer.exchange(0, 0, std::string("LEN.BIN") + '\0'), ACK);
        const uint16_t words[4] = {1, c.units, 0x6000, 0x5821};
        for (uint8_t i = 0; i < 4; i++)
            ASSERT_EQ(peer.exchange(1, uint8_t(1 + i), Peer::word(words[i])), ACK);
        uint8_t seq = 5;
        for (size_t at = 0; at < data.size(); at += 128)
            ASSERT_EQ(peer.exchange(2, seq++, data.substr(at, 128)), ACK);
        EXPECT_EQ(peer.exchange(3, seq, ""), c.kept ? ACK : CAN);
        ExitStatus st = station.term.wait_exit(kTransfer);
        std::string err = station.term.stderr_text();
        EXPECT_TRUE(st.exited && st.code == (c.kept ? 0 : 1)) << st.describe() << err;
        if (c.kept) {
            EXPECT_TRUE(same_bytes(read_host_file(dir.path() + "/len.bin"), data));
        } else {
            EXPECT_EQ(join(tree(dir.path())), "[]");
            EXPECT_TRUE(has_line_with(err, "LEN.BIN: its length is not the one announced")) << err;
        }
    }
}

} // namespace
} // namespace e2e::xfer
