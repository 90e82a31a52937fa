// The "R" command against a scripted sender, writing real files in a temporary directory.
#include "common/app.h"
#include "link/link.h"
#include "platform/dos_posix/dos_internal.h"
#include "tests/core/transfer/transfer_support.h"
#include "tests/fakes/fake_layer.h"
#include "transfer/receive.h"
#include "transfer/transfer.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace fs = std::filesystem;
using namespace xfer;

namespace {

// These tests play lists of packets to the real receive command and compare what it leaves behind.
// A test builds its packets with the helpers below, hands them to a scripted sender, and the
// fixture installs that sender before it starts the command. Afterwards the test reads three
// records: the sender's log of answers, the fake screen's rows, and the files in a temporary
// directory. The screen and the settings are shared state, so the fixture resets them before a
// test. The last test leaves the command out and calls the write buffer directly.
const uint16_t time_1234 = dos_time_of(12, 34, 56);
const uint16_t line_1990 = 10273; // 1 January 1990 in line form

// The closing NUL belongs to the packet's data, so "R.BIN" makes 6 bytes. The byte counts checked
// further down rest on this.
Bytes name_bytes(const std::string &name) {
    Bytes b = bytes_of(name);
    b.push_back(0);
    return b;
}

// The packets come in the order name, four words, data, end. The data therefore starts at index 5,
// and the expected log entries count from there. The second word is the size in units of 256
// bytes, cut down: 20,000 bytes give 78.
std::vector<Packet> binary_file(const std::string &name, const Bytes &content,
                                uint16_t line_date = line_1990) {
    return file_packets(name_bytes(name), 1, uint16_t(content.size() >> 8), time_1234, line_date,
                        content);
}

class Receive : public ::testing::Test {
  protected:
    void SetUp() override { reset_all(); }
    // The peer must be installed before the command starts, because the command does not return
    // until the script has played out. The packets have to be in `peer.files` by then.
    void run(SenderPeer &peer) {
        peer.install();
        run_captured(receive_files);
        EXPECT_TRUE(fake::keys_waiting()); // the key that ended the command stays
        EXPECT_EQ(fake::screen.cursor_style, 1);
    }
    // The status field of the newest finished line.
    static std::string outcome() { return fake::text_at(17, 64, 12); }
    // A fixture object is built anew for each test, so files of one test cannot show up in the
    // listings of another.
    TempTree tree;
};

struct NameCase {
    std::string sent; // the bytes before the NUL
    // An empty string means that the name must be refused. Otherwise it is the name on disk, in
    // lower case although the sender's is in upper case.
    const char *created;
};
void PrintTo(const NameCase &c, std::ostream *os) {
    *os << '"' << c.sent << '"';
}
class Names : public Receive, public ::testing::WithParamInterface<NameCase> {};

// A name is created in the current directory, without its drive prefix, or refused: then no
// file appears anywhere and the line shows ERROR.
TEST_P(Names, CreatedOrRefused) {
    const NameCase &c = GetParam();
    SenderPeer peer;
    peer.files = {binary_file(c.sent, bytes_of("hello"))};
    run(peer);
    if (c.created[0]) {
        EXPECT_EQ(peer.log, std::vector<std::string>{"done"});
        EXPECT_EQ(tree.listing(tree.work), std::vector<std::string>{c.created});
        EXPECT_EQ(tree.read(c.created), bytes_of("hello"));
        EXPECT_EQ(outcome(), "Complete    ");
    } else {
        EXPECT_EQ(peer.log, std::vector<std::string>{"refused at 1"});
        EXPECT_TRUE(tree.listing(tree.work).empty());
        // The listing of the directory above catches a name such as "../X", which would otherwise
        // leave its file outside `work` and go unnoticed by the check before.
        EXPECT_EQ(tree.listing(tree.root), std::vector<std::string>{"work"});
        EXPECT_EQ(outcome(), "ERROR       ");
    }
}

// Several cases sit on a limit. With 11 characters before the colon the name has 23 characters, 24
// bytes with its NUL, and is taken; with 12 it is one byte longer and refused, although the part
// after the colon is the same. The stem may have 8 characters and the extension 3, so the 10
// characters of "!#$%&'()-@" fail while the first 8 of them pass. A dot needs something on both
// sides, and a drive prefix needs a name after it.
INSTANTIATE_TEST_SUITE_P(
    Receive, Names,
    ::testing::Values(
        NameCase{"X.TXT", "x.txt"}, NameCase{"A:X.TXT", "x.txt"}, NameCase{"A:B:X.TXT", "x.txt"},
        NameCase{"12345678.123", "12345678.123"}, NameCase{"!#$%&'()-@.^^^", ""},
        NameCase{"!#$%&'()", "!#$%&'()"}, NameCase{"NOEXT", "noext"},
        NameCase{"ABCDEFGHIJK:12345678.TX", "12345678.tx"},
        NameCase{"ABCDEFGHIJKL:12345678.TX", ""}, NameCase{"DIR\\X.TXT", ""}, NameCase{"x.txt", ""},
        NameCase{"MY_FILE.TXT", "my_file.txt"}, NameCase{"LONGNA~1.TXT", "longna~1.txt"},
        NameCase{"A_B~C.{}", "a_b~c.{}"}, NameCase{"^`{}~!#$.%&'", "^`{}~!#$.%&'"},
        NameCase{"()-@_.~^`", "()-@_.~^`"}, NameCase{"A\x01B", ""}, NameCase{"A\x7F", ""},
        NameCase{"A|B", ""}, NameCase{"A.T\tX", ""}, NameCase{"\xE9", ""}, NameCase{"../X", ""},
        NameCase{"..", ""}, NameCase{".", ""}, NameCase{"A/B", ""}, NameCase{"/X", ""},
        NameCase{"X*", ""}, NameCase{"X?", ""}, NameCase{"\"X\"", ""}, NameCase{"A+B", ""},
        NameCase{"A,B", ""}, NameCase{"A;B", ""}, NameCase{"A<B", ""}, NameCase{"A=B", ""},
        NameCase{"A>B", ""}, NameCase{"A[B", ""}, NameCase{"A]B", ""}, NameCase{"A B", ""},
        NameCase{std::string(40, 'A'), ""}, NameCase{"\xC4\xC4.TXT", ""},
        NameCase{"ABCDEFGHI.TXT", ""}, NameCase{"X.TXTX", ""}, NameCase{"X.", ""},
        NameCase{".TXT", ""}, NameCase{"X.Y.Z", ""}, NameCase{"", ""}, NameCase{"A:", ""}));

TEST_F(Receive, NameWithoutItsNulIsRefused) {
    SenderPeer peer;
    peer.files = {binary_file("X.TXT", bytes_of("hello"))};
    // Packet 0 is the name packet, and its last byte is the NUL that `name_bytes` added.
    peer.files[0][0].data.pop_back();
    run(peer);
    EXPECT_EQ(peer.log, std::vector<std::string>{"refused at 1"});
    EXPECT_TRUE(tree.listing(tree.work).empty());
}

// A text file is written in the host's form, LF line ends.
TEST_F(Receive, TextModeWritesHostLineEnds) {
    SenderPeer peer;
    peer.files = {file_packets(name_bytes("T.TXT"), 0, 0, time_1234, line_1990, bytes_of("AB\nD"))};
    run(peer);
    EXPECT_EQ(tree.read("t.txt"), bytes_of("AB\nD"));
    // The size word is 0 for a file of 4 bytes, yet the line shows 1K: the display does not go
    // below that.
    EXPECT_EQ(line(17), columns({{5, "T.TXT"},
                                 {22, "    1K"},
                                 {29, "Text"},
                                 {38, "*"},
                                 {51, "      4 100"},
                                 {64, "Complete"}}));
}

// TALLIVER_TEXT=crlf: DOS line ends, as the DOS program writes them.
TEST_F(Receive, TextModeWritesCrLfWhenAsked) {
    SenderPeer peer;
    peer.files = {file_packets(name_bytes("T.TXT"), 0, 0, time_1234, line_1990, bytes_of("AB\nD"))};
    dosimpl::set_text_crlf(true);
    run(peer);
    // The switch is not part of the fixture, so the test turns it back itself. Left on, it would
    // change the line ends that other text tests compare.
    dosimpl::set_text_crlf(false);
    EXPECT_EQ(tree.read("t.txt"), bytes_of("AB\r\nD"));
}

TEST_F(Receive, BinaryFileWithStampAndProgress) {
    Bytes content = random_bytes(20000, 1);
    SenderPeer peer;
    peer.files = {binary_file("R.BIN", content)};
    run(peer);
    EXPECT_EQ(tree.read("r.bin"), content);
    EXPECT_EQ(tree.mtime("r.bin"), local_time(1990, 1, 1, 12, 34, 56));
    // The receiver knows the size from the word 78, which is 78 * 256 = 19,968 bytes or 19.5K, and
    // the line shows 19K. The count beside it comes from the bytes that really arrived, 20,000.
    EXPECT_EQ(line(17), columns({{5, "R.BIN"},
                                 {22, "   19K"},
                                 {29, "Binary"},
                                 {38, "*"},
                                 {51, "  20000 100"},
                                 {64, "Complete"}}));
    EXPECT_EQ(transfer_stats.recv_packets, 163u); // name, 4 words, 157 data, end
    // The data, plus 6 bytes of name with its NUL, plus four words of 2 bytes. The end packet adds
    // nothing.
    EXPECT_EQ(transfer_stats.recv_bytes, 20000u + 6 + 8);
    EXPECT_EQ(tree.listing(tree.work), std::vector<std::string>{"r.bin"}); // no temporary file
}

TEST_F(Receive, EmptyFileIsComplete) {
    SenderPeer peer;
    peer.files = {binary_file("E.TXT", {})};
    run(peer);
    EXPECT_EQ(tree.listing(tree.work), std::vector<std::string>{"e.txt"});
    EXPECT_TRUE(tree.read("e.txt").empty());
    EXPECT_EQ(fake::text_at(17, 51, 25), "      0 100  Complete    ");
}

TEST_F(Receive, LineDateZeroLeavesTheFilesOwnDate) {
    // This has to be read before the run. The file keeps the time at which it was written, which
    // cannot be earlier, while a stamp taken from the packets would lie decades back.
    time_t before = time(nullptr);
    SenderPeer peer;
    peer.files = {binary_file("D.TXT", bytes_of("x"), 0)};
    run(peer);
    EXPECT_GE(tree.mtime("d.txt"), before);
}

TEST_F(Receive, SecondFileOfTheSameNameReplacesTheFirst) {
    SenderPeer peer;
    peer.files = {binary_file("S.TXT", bytes_of("one")), binary_file("S.TXT", bytes_of("two"))};
    run(peer);
    EXPECT_EQ(peer.log, (std::vector<std::string>{"done", "done"}));
    EXPECT_EQ(tree.listing(tree.work), std::vector<std::string>{"s.txt"});
    EXPECT_EQ(tree.read("s.txt"), bytes_of("two"));
    // Finished lines move up: the first file's line is now on row 16 and the second's on row 17.
    EXPECT_EQ(fake::text_at(16, 64, 8), "Complete");
    EXPECT_EQ(fake::text_at(17, 64, 8), "Complete");
}

// A file that fails on the way leaves an older file of its name as it was and no temporary
// file; the receiver goes on waiting.
struct FailCase {
    const char *name;
    size_t packets_sent; // of the failing file, before the failure
    int how;             // 0 abort packet, 1 key on the receiver, 2 the sender falls silent
    // The first entry of the sender's log. It is empty when the sender falls silent, as the file
    // then never comes to a result.
    const char *log;
    bool command_ends; // the key of the failure ends the command at once
};
void PrintTo(const FailCase &c, std::ostream *os) {
    *os << c.name;
}
class Failures : public Receive, public ::testing::WithParamInterface<FailCase> {};

TEST_P(Failures, OlderFileUntouched) {
    const FailCase &c = GetParam();
    tree.write("x.txt", bytes_of("OLD"));
    time_t old = local_time(2001, 2, 3, 4, 5, 6);
    tree.set_mtime("x.txt", old);
    // 1,000 bytes make seven packets of 128 and one of 104. The data takes the indices 5 to 12 and
    // the end packet is 13.
    std::vector<Packet> failing = binary_file("X.TXT", random_bytes(1000, 2));
    SenderPeer peer;
    if (c.how == 0) { // the abort packet takes the place of the next one
        failing.resize(c.packets_sent);
        // The abort packet carries the number of the packet it replaces. With 7 packets sent, the
        // numbers 0 to 6 are used and the abort goes out as 7.
        failing.push_back({8, int(c.packets_sent), {}});
    }
    // One more than the packets sent, because the packet at index `packets_sent` is still to go
    // out and is the one answered with CAN: 7 sent gives `key_after` 8 and the log "CAN at 7".
    if (c.how == 1) peer.key_after = c.packets_sent + 1;
    if (c.how == 2) peer.stop_after = c.packets_sent;
    peer.files = {failing};
    // The second file proves that the receiver still listens after the failure. It is left out
    // where nobody would send or take it: after a key the command is over, and a silent sender
    // sends no more.
    if (!c.command_ends && c.how != 2) peer.files.push_back(binary_file("Z.TXT", bytes_of("z")));
    run(peer);
    EXPECT_EQ(peer.log.empty() ? "" : peer.log[0], c.log);
    EXPECT_EQ(tree.read("x.txt"), bytes_of("OLD"));
    EXPECT_EQ(tree.mtime("x.txt"), old);
    // Where a second file followed, its line has pushed the failed one up from row 17 to row 16.
    EXPECT_EQ(fake::text_at(c.command_ends || c.how == 2 ? 17 : 16, 64, 12), "ERROR       ");
    std::vector<std::string> expected = {"x.txt"};
    if (!c.command_ends && c.how != 2) expected.push_back("z.txt");
    EXPECT_EQ(tree.listing(tree.work), expected);
}

// The counts choose the phase: 2 is the name and one word, 7 is the name, four words and two data
// packets, and 13 is everything but the end packet.
INSTANTIATE_TEST_SUITE_P(Receive, Failures,
                         ::testing::Values(FailCase{"AbortInTheData", 7, 0, "done", false},
                                           FailCase{"AbortInTheWords", 2, 0, "done", false},
                                           FailCase{"AbortBeforeTheEnd", 13, 0, "done", false},
                                           FailCase{"KeyInTheData", 7, 1, "CAN at 7", true},
                                           FailCase{"KeyInTheWords", 2, 1, "CAN at 2", true},
                                           FailCase{"KeyAtTheEndPacket", 13, 1, "CAN at 13", true},
                                           FailCase{"SenderGone", 8, 2, "", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// The receiver's file system refuses the data: the reason on row 2, CAN for the sender's next
// packet, ERROR, nothing left. RLIMIT_FSIZE stands in for a full disk.
class DiskFull : public Receive {
  protected:
    // Call this in each test of the fixture, since `TearDown` puts back what is saved here. The
    // limit holds for the whole process, so files the test needs are best written before it.
    void limit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit r = saved;
        // Lowering the soft limit alone lets an ordinary user raise it again afterwards; a lowered
        // hard limit could not be undone.
        r.rlim_cur = bytes;
        // By default this signal ends the process when a write passes the limit. Ignored, the
        // write fails with an error instead, and the receiver can report it.
        old_handler = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &r), 0);
    }
    // The tests call this by hand before their checks, and the framework calls it again at the
    // end. Both calls set the same saved values, so the second changes nothing.
    void TearDown() override {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, old_handler);
    }
    rlimit saved{};
    void (*old_handler)(int) = SIG_DFL;
};

TEST_F(DiskFull, RefusedInTheMiddle) {
    tree.write("x.txt", bytes_of("OLD"));
    SenderPeer peer;
    peer.files = {binary_file("X.TXT", random_bytes(20000, 3))};
    // The buffer first writes 63 packets at once, 8,064 bytes, so a limit of 4,096 already stops
    // the first piece.
    limit(4096);
    run(peer);
    TearDown();
    // The 64th data packet (index 68) brings the buffer to its limit; its write fails.
    EXPECT_EQ(peer.log, std::vector<std::string>{"CAN at 69"});
    EXPECT_EQ(fake::text_at(2, 18, 40), " * * * X.TXT: File too large * * *      ");
    EXPECT_EQ(outcome(), "ERROR       ");
    EXPECT_EQ(tree.listing(tree.work), std::vector<std::string>{"x.txt"});
    EXPECT_EQ(tree.read("x.txt"), bytes_of("OLD"));
}

TEST_F(DiskFull, EndPacketRefusedWhenTheLastPieceFails) {
    SenderPeer peer;
    peer.files = {binary_file("X.TXT", random_bytes(1000, 4)), binary_file("Y.TXT", {1, 2})};
    // The 1,000 bytes fit in the buffer, so nothing is written before the end packet. That write
    // passes 512 bytes, and the CAN therefore answers packet 13 itself. The 2 bytes of the next
    // file stay below the limit and go through.
    limit(512);
    run(peer);
    TearDown();
    EXPECT_EQ(peer.log, (std::vector<std::string>{"CAN at 13", "done"}));
    EXPECT_EQ(fake::text_at(16, 64, 8), "ERROR   ");
    EXPECT_EQ(fake::text_at(17, 64, 8), "Complete");
    EXPECT_EQ(tree.listing(tree.work), std::vector<std::string>{"y.txt"});
}

TEST_F(Receive, FileThatCannotBeCreated) {
    fs::remove(tree.work); // the current directory is gone
    SenderPeer peer;
    peer.files = {binary_file("X.TXT", bytes_of("abc"))};
    run(peer);
    // The name and the four words, packets 0 to 4, are still accepted. The failure shows at the
    // first data packet.
    EXPECT_EQ(peer.log, std::vector<std::string>{"CAN at 5"});
    EXPECT_EQ(fake::text_at(2, 18, 48), " * * * X.TXT: No such file or directory * * *   ");
    EXPECT_EQ(outcome(), "ERROR       ");
    EXPECT_EQ(tree.listing(tree.root), std::vector<std::string>{});
}

// Pieces that reach the file: a 20,000-byte file in 128-byte packets is written as 10,112 and
// 9,888 bytes; an empty buffer writes nothing.
std::vector<size_t> pieces;
ssize_t record_write(void *, const char *, size_t n) {
    pieces.push_back(n);
    // Reporting the full count tells stdio that the piece was taken, so it neither tries the rest
    // again nor sets an error.
    return ssize_t(n);
}

TEST(BufferedWrite, Pieces) {
    cookie_io_functions_t io{};
    io.write = record_write;
    FILE *f = fopencookie(nullptr, "w", io);
    // Without its own buffer, stdio passes each write straight on. Otherwise the recorded sizes
    // would show how stdio gathers data, not how `buffered_write` does.
    setvbuf(f, nullptr, _IONBF, 0);
    // The argument chooses the action: 0 empties the buffer and returns 1, a positive count adds
    // that many bytes and returns it, and -1 writes what is held and returns 0. Two packets of 128
    // thus become one piece of 256.
    struct {
        std::vector<int> calls;
        std::vector<size_t> written;
        std::vector<int> results;
    } cases[] = {
        {{0, 128, 128, -1}, {256}, {1, 128, 128, 0}},
        {{0, -1}, {}, {1, 0}},
        {{0, 100, 0, -1}, {}, {1, 100, 1, 0}}, // count 0 empties the buffer without writing
    };
    for (auto &c : cases) {
        pieces.clear();
        std::vector<int> results;
        // The calls of a case must run in order, as the buffer keeps its fill from one call to the
        // next.
        for (int n : c.calls)
            results.push_back(buffered_write(int16_t(n), f));
        EXPECT_EQ(pieces, c.written);
        EXPECT_EQ(results, c.results);
    }
    pieces.clear();
    buffered_write(0, f);
    for (int i = 0; i < 156; i++)
        buffered_write(128, f);
    buffered_write(32, f);
    buffered_write(-1, f);
    // A piece is 63 packets, 63 * 128 = 8,064 bytes. The 156 full packets make two pieces and
    // leave 30, and 30 * 128 + 32 = 3,872 bytes wait for the closing -1.
    EXPECT_EQ(pieces, (std::vector<size_t>{8064, 8064, 3872}));
    fclose(f);
}

} // namespace
