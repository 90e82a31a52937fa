// Two talliver_pc copies moving real files: a wildcard set in binary and in text mode, the
// status tables and statistics of both sides, and files compared byte for byte.
#include "tests/e2e/xfer_util.h"

#include <cstdio>
#include <cstring>

namespace e2e::xfer {
namespace {

// Distinct past times, even seconds (what a DOS stamp keeps).
time_t stamp(int i) {
    return time_t(1600000000) - time_t(i) * (86400 * 17 + 3602);
}

std::string stats_row(long sent, long received) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%8ld%9ld", sent, received);
    return buf;
}

// An average shows only once a second has passed: blank, or a positive number in 8 columns.
bool blank_or_number(const std::string &field) {
    std::string t = trim(field);
    if (t.empty()) return true;
    return t.find_first_not_of("0123456789") == std::string::npos && std::stol(t) > 0 &&
           field.back() != ' ';
}

class PcTransfer : public testing::Test {
  protected:
    TempDir base{"/tmp", "E2"};
    std::string snd = base.make_dir("SND"), rcv = base.make_dir("RCV");
};

struct BinaryFile {
    const char *name;
    size_t size;
    const char *sender_k;   // from the length
    const char *receiver_k; // from the units word: (units, at least 1, + 1) * 256
};

// In host-name order, the order of the search. The first file decides the automatic mode: its
// random bytes have bit 7 set in places, so the whole set goes in binary mode.
const BinaryFile kBinarySet[] = {
    {"A127.BIN", 127, "1K", "1K"},
    {"B0.BIN", 0, "1K", "1K"},
    {"C1.BIN", 1, "1K", "1K"},
    {"D128.BIN", 128, "1K", "1K"},
    {"E129.BIN", 129, "1K", "1K"},
    {"F10112.BIN", 10112, "9K", "10K"},
    {"G10240.BIN", 10240, "10K", "10K"},
    {"H20000.BIN", 20000, "19K", "19K"},
    {"I1M.BIN", 1048576, "1024K", "1024K"},
};

TEST_F(PcTransfer, WildcardInASubdirectorySendsABinarySet) {
    std::string sub = base.make_dir("SND/SUB");
    std::vector<std::string> contents;
    long line_bytes = 0; // data bytes of every packet: name and NUL, four words, the contents
    for (size_t i = 0; i < std::size(kBinarySet); i++) {
        const BinaryFile &f = kBinarySet[i];
        contents.push_back(random_bytes(f.size, uint32_t(1000 + i)));
        if (f.size) contents.back()[0] = char(0x80 | uint8_t(contents.back()[0])); // binary
        put_file(sub + "/" + f.name, contents.back(), stamp(int(i)));
        line_bytes += long(std::strlen(f.name) + 1 + 8 + f.size);
    }
    // What the wildcard must not take: another extension, a directory, the same name elsewhere.
    put_file(sub + "/NOTME.TXT", "not sent", stamp(20));
    base.make_dir("SND/SUB/DIR.BIN");
    put_file(snd + "/A127.BIN", "the wrong directory", stamp(21));

    Pair p;
    Terminal &sender = p.a, &receiver = p.b;
    p.start(spawn_in(TALLIVER_PC, snd), spawn_in(TALLIVER_PC, rcv));
    ASSERT_TRUE(start_receiving(receiver));
    ASSERT_TRUE(start_sending(sender, "SUB\\*.BIN"));

    // While the last file goes, the sender's history holds the finished ones; the empty file
    // had no completion line, so the next file's line was written over it.
    std::vector<StatusLine> sender_done;
    for (size_t i = 0; i + 1 < std::size(kBinarySet); i++)
        if (kBinarySet[i].size > 0)
            sender_done.push_back(complete(kBinarySet[i].name, kBinarySet[i].sender_k, "Binary",
                                           long(kBinarySet[i].size)));
    EXPECT_TRUE(sender.wait_until(
        [&](const Snapshot &s) {
            return status_line(s, 18).name == "I1M.BIN" && history(s) == sender_done;
        },
        "the sender's history while the last file goes", kTransfer));

    // The automatic choice takes an empty file as text: the text form carries it unchanged.
    std::vector<StatusLine> receiver_done;
    for (const BinaryFile &f : kBinarySet)
        receiver_done.push_back(
            complete(f.name, f.receiver_k, f.size ? "Binary" : "Text", long(f.size)));
    ASSERT_TRUE(receiver.wait_until(
        [&](const Snapshot &s) {
            return history(s) == receiver_done && status_line(s, 18) == StatusLine{} &&
                   receiver_waiting(s);
        },
        "every file complete on the receiver, which waits for the next", kTransfer));

    // Back at the menu the statistics hold what crossed the line.
    ASSERT_TRUE(wait_at_menu(sender, kTransfer));
    Snapshot s = sender.snapshot();
    EXPECT_EQ(s.text(18, 41, 17), stats_row(line_bytes, 0)) << s.dump();
    EXPECT_EQ(s.text(19, 41, 8), "      0%") << s.dump();
    EXPECT_EQ(trim(s.text(19, 50, 8)), "") << "nothing was received\n" << s.dump();
    EXPECT_TRUE(blank_or_number(s.text(20, 41, 8))) << s.dump();
    EXPECT_EQ(trim(s.text(20, 50, 8)), "") << s.dump();

    receiver.send("x");
    ASSERT_TRUE(wait_at_menu(receiver));
    s = receiver.snapshot();
    EXPECT_EQ(s.text(18, 41, 17), stats_row(0, line_bytes)) << s.dump();
    EXPECT_EQ(trim(s.text(19, 41, 8)), "") << "nothing was sent\n" << s.dump();
    EXPECT_EQ(s.text(19, 50, 8), "      0%") << s.dump();
    EXPECT_EQ(trim(s.text(20, 41, 8)), "") << s.dump();
    EXPECT_TRUE(blank_or_number(s.text(20, 50, 8))) << s.dump();

    std::vector<std::string> names;
    for (const BinaryFile &f : kBinarySet)
        names.push_back(to_lower(f.name));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(tree(rcv), names) << "exactly the matching files, under their names";
    for (size_t i = 0; i < std::size(kBinarySet); i++) {
        SCOPED_TRACE(kBinarySet[i].name);
        std::string path = rcv + "/" + to_lower(kBinarySet[i].name);
        EXPECT_TRUE(same_bytes(read_host_file(path), contents[i]));
        EXPECT_EQ(mtime_of(path), stamp(int(i))) << "the sender's modification time";
    }
}

// The send mode text (from TALLIVER.CFG) for the whole set. CR LF travels as LF and is written
// in the host's form, LF; a lone CR stays, nothing after Ctrl-Z goes.
TEST_F(PcTransfer, FullPathWithAWildcardSendsATextSet) {
    std::string txt = base.make_dir("TXT");
    std::string dos = dos_path(txt);
    if (dos.empty()) GTEST_SKIP() << txt << " has no plain 8.3 form on this machine";
    const std::string text = "one\r\ntwo\r\nlone\rCR\r\nbare LF\nlast\r\n\x1a"
                             "after Ctrl-Z\r\n";
    const std::string text_written = "one\ntwo\nlone\rCR\nbare LF\nlast\n";
    const long text_sent = long(std::string("one\ntwo\nlone\rCR\nbare LF\nlast\n").size());
    std::string high; // bytes of 128 and more, but no CR, LF or Ctrl-Z: unchanged as text
    for (int i = 0; i < 300; i++)
        high += char(0x80 + (i * 7) % 128);
    put_file(txt + "/A.TXT", text, stamp(1));
    put_file(txt + "/B.DAT", high, stamp(2));
    write_host_file(snd + "/TALLIVER.CFG", "0\r\n3\r\n0\r\n"); // COM1, 9600, text

    Pair p;
    Terminal &sender = p.a, &receiver = p.b;
    p.start(spawn_in(TALLIVER_PC, snd), spawn_in(TALLIVER_PC, rcv));
    ASSERT_TRUE(start_receiving(receiver));
    ASSERT_TRUE(start_sending(sender, dos + "\\*.*"));

    const std::vector<StatusLine> done = {complete("A.TXT", "1K", "Text", text_sent),
                                          complete("B.DAT", "1K", "Text", long(high.size()))};
    ASSERT_TRUE(receiver.wait_until(
        [&](const Snapshot &s) { return history(s) == done && receiver_waiting(s); },
        "both files complete as text on the receiver", kTransfer));
    ASSERT_TRUE(wait_at_menu(sender, kTransfer));

    EXPECT_EQ(tree(rcv), (std::vector<std::string>{"a.txt", "b.dat"}));
    EXPECT_TRUE(same_bytes(read_host_file(rcv + "/a.txt"), text_written));
    EXPECT_TRUE(same_bytes(read_host_file(rcv + "/b.dat"), high));
    EXPECT_EQ(mtime_of(rcv + "/a.txt"), stamp(1));
    EXPECT_EQ(mtime_of(rcv + "/b.dat"), stamp(2));
}

// A Unix text file between two Linux copies arrives as it was; a receiver told
// TALLIVER_TEXT=crlf writes DOS line ends instead.
TEST_F(PcTransfer, UnixTextFileInTheHostForm) {
    const std::string unix_text = "first line\nsecond line\n\nlast, no line end";
    const struct {
        std::vector<std::string> receiver_env;
        std::string written;
    } cases[] = {
        {{}, unix_text},
        {{"TALLIVER_TEXT=lf"}, unix_text},
        {{"TALLIVER_TEXT=crlf"}, "first line\r\nsecond line\r\n\r\nlast, no line end"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.receiver_env.empty() ? "default" : c.receiver_env[0]);
        std::string from = base.make_dir("F" + std::to_string(n)),
                    to = base.make_dir("T" + std::to_string(n));
        n++;
        put_file(from + "/notes.txt", unix_text, stamp(1));
        Spawn receiving = spawn_in(TALLIVER_PC, to);
        receiving.env = c.receiver_env;
        Pair p;
        p.start(spawn_in(TALLIVER_PC, from), receiving);
        ASSERT_TRUE(start_receiving(p.b));
        ASSERT_TRUE(start_sending(p.a, "NOTES.TXT"));
        ASSERT_TRUE(wait_at_menu(p.a, kTransfer));
        ASSERT_TRUE(p.b.wait_until(
            [&](const Snapshot &s) {
                return history(s) == std::vector<StatusLine>{complete("NOTES.TXT", "1K", "Text",
                                                                      long(unix_text.size()))};
            },
            "the file complete as text", kTransfer));
        EXPECT_TRUE(same_bytes(read_host_file(to + "/notes.txt"), c.written));
        EXPECT_EQ(mtime_of(to + "/notes.txt"), stamp(1));
    }
}

} // namespace
} // namespace e2e::xfer
