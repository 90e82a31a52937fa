// What a user must be able to trust, tried on real file systems: a file is reported sent only
// when the receiver has kept it; a key always ends R, S and T, whatever the line does; no
// temporary file outlives a receiver; every DOS name travels, and one file the receiver refuses
// does not hold up the rest of the batch.
#include "tests/e2e/xfer_util.h"

#include <sys/file.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <map>

namespace e2e::xfer {
namespace {

constexpr double kPaced = 256 * 1024; // a file of 1 MiB is still going when the test acts
const time_t kNew = 1500000000, kOld = 1400000000;

// Temporary files of the program in a directory (hidden, .XXXXXXXX.talliver).
std::vector<std::string> temps_in(const std::string &dir) {
    std::vector<std::string> r;
    for (const std::string &n : tree(dir))
        if ((n.size() > 9 && n[0] == '.' && n.substr(n.size() - 9) == ".talliver") ||
            is_partial_copy(n))
            r.push_back(n);
    return r;
}

// The sender's last finished line for a name shows ERROR.
auto sender_failed(const std::string &name) {
    return [name](const Snapshot &s) {
        for (const StatusLine &l : history(s))
            if (l.name == name && (l.status == "ERROR" || l.status == "Refused")) return true;
        return false;
    };
}

// A file system of its own for the receiver: a tmpfs mounted on a directory of the test.
class PcTrust : public testing::Test {
  protected:
    PcTrust() { put_file(sub + "/BIG.BIN", big, kNew); }
    void put_older() { put_file(rcv + "/big.bin", older, kOld); }
    // Once the receiver has dropped what it was given: a sender that stopped has said so on the
    // line, and the receiver removes the attempt's temporary file as it reads that.
    testing::AssertionResult older_untouched() {
        eventually([&] { return bool(only_file_untouched(rcv, "big.bin", older, kOld)); });
        return only_file_untouched(rcv, "big.bin", older, kOld);
    }
    testing::AssertionResult mid_file(Terminal &receiver, const std::string &dir) {
        auto r = receiver.wait_until(
            [](const Snapshot &s) {
                StatusLine l = status_line(s, 18);
                // Under way, or going on from a copy an earlier attempt left.
                return l.name == "BIG.BIN" && !l.bytes.empty() &&
                       (l.status.empty() || l.status == "Resumed");
            },
            "BIG.BIN under way on the receiver", kTransfer);
        if (!r) return r;
        if (temps_in(dir).size() != 1)
            return testing::AssertionFailure() << "temporary files: " << join(tree(dir));
        return testing::AssertionSuccess();
    }
    // The sender shows the file failed with the receiver's refusal as its reason (on the fast
    // link its answer, "Refused: " and why); a key then ends the sender's retries.
    void expect_refused_and_stop(Terminal &sender,
                                 const std::string &reason = "BIG.BIN: Refused: ") {
        EXPECT_TRUE(
            sender.wait_until(sender_failed("BIG.BIN"), "BIG.BIN failed on the sender", kTransfer));
        EXPECT_TRUE(sender.wait_until([&](const Snapshot &s) { return s.contains(reason); },
                                      "the reason below the table"));
        sender.send("x");
        EXPECT_TRUE(wait_at_menu(sender, 30s));
    }

    TempDir base{"/tmp", "E2T"};
    std::string snd = base.make_dir("SND"), sub = base.make_dir("SND/SUB"),
                rcv = base.make_dir("RCV");
    const std::string big = random_bytes(1 << 20, 7);
    const std::string older = "an older file of the same name\r\n";
};

// ---- Item: a file is acknowledged only once it is kept ----

// The disk fills while the last piece of the file is written: the end packet is refused, the
// sender shows ERROR, and nothing but the older file is left. On the classic link: the fast
// link's receiver refuses such a file before its data (AnswersTest).
TEST_F(PcTrust, DiskFullInTheLastPieceIsAnErrorOnTheSender) {
    Tmpfs fs(rcv, "256k");
    if (!fs.mounted()) CANNOT_RUN("cannot mount a tmpfs here: " + fs.why());
    put_older();
    // The file of 30,000 bytes is written as 8,064 + 8,064 + 8,064 + 5,808 bytes; leave room
    // for the first three pieces only.
    const std::string file = random_bytes(30000, 9);
    put_file(sub + "/BIG.BIN", file, kNew);
    uint64_t room = 6 * 4096;
    ASSERT_GT(fs.free_bytes(), room);
    write_host_file(rcv + "/.filler", std::string(fs.free_bytes() - room, 'f'));
    ASSERT_EQ(fs.free_bytes(), room);

    RelayedPair p(snd, rcv, {}, {}, {"--classic"});
    ASSERT_TRUE(start_receiving(p.receiver.term));
    ASSERT_TRUE(start_sending(p.sender.term, "SUB\\BIG.BIN"));
    expect_refused_and_stop(p.sender.term, "BIG.BIN: the receiver could not keep the file");
    EXPECT_TRUE(p.receiver.term.wait_until(
        [](const Snapshot &s) { return s.contains("No space left on device"); },
        "the receiver's reason"));
    std::remove((rcv + "/.filler").c_str());
    EXPECT_TRUE(older_untouched());
}

// The file to replace is read-only: the receiver cannot put the new one in its place.
TEST_F(PcTrust, ReadOnlyFileOfTheNameIsAnErrorOnTheSender) {
    put_older();
    ASSERT_EQ(chmod((rcv + "/big.bin").c_str(), 0444), 0);
    Pc sender, receiver;
    sender.start(snd);
    Spawn s = receiver.spawn(rcv);
    // The receiver as an ordinary user; root's case is NoLoss.ReceivedFilesReplaceOnlyWhatTheyMay.
    if (geteuid() == 0) {
        ASSERT_EQ(chmod(base.path().c_str(), 0755), 0);
        ASSERT_EQ(chown(rcv.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown((rcv + "/big.bin").c_str(), 65534, 65534), 0);
        s.args = {"--reuid=65534", "--regid=65534", "--clear-groups", s.program};
        s.program = "/usr/bin/setpriv";
    }
    receiver.start(s);
    Relay relay(sender.line(), receiver.line(), {});
    ASSERT_TRUE(start_receiving(receiver.term));
    ASSERT_TRUE(start_sending(sender.term, "SUB\\BIG.BIN"));
    expect_refused_and_stop(sender.term, "BIG.BIN: Refused: not writable");
    EXPECT_TRUE(receiver.term.wait_until(
        [](const Snapshot &s) { return s.contains("Refused: not writable"); }, "the reason"));
    EXPECT_TRUE(older_untouched());
}

// The receiver's directory is removed while the file arrives: nothing can be kept there.
TEST_F(PcTrust, DirectoryRemovedMidFileIsAnErrorOnTheSender) {
    RelayedPair p(snd, rcv, {kPaced});
    ASSERT_TRUE(start_receiving(p.receiver.term));
    ASSERT_TRUE(start_sending(p.sender.term, "SUB\\BIG.BIN"));
    ASSERT_TRUE(mid_file(p.receiver.term, rcv));
    std::filesystem::remove_all(rcv);
    expect_refused_and_stop(p.sender.term);
    EXPECT_FALSE(std::filesystem::exists(rcv));
}

// ---- Item: temporary files ----

// SIGTERM and SIGHUP (the terminal window closed) in the middle of a file leave nothing under a
// real name: an older file of the name stays as it was, and the file's data only in its hidden
// partial copy, the user's alone, for a resume.
TEST_F(PcTrust, SignalsMidFileLeaveNoTemporaryFile) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        put_older();
        RelayedPair p(snd, rcv, {kPaced});
        ASSERT_TRUE(start_receiving(p.receiver.term));
        ASSERT_TRUE(start_sending(p.sender.term, "SUB\\BIG.BIN"));
        ASSERT_TRUE(mid_file(p.receiver.term, rcv));
        struct stat st {};
        ASSERT_EQ(stat((rcv + "/" + temps_in(rcv)[0]).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "a file being received is the user's alone";
        p.receiver.term.signal(sig);
        ExitStatus e = p.receiver.term.wait_exit();
        EXPECT_TRUE(e.ended);
        EXPECT_TRUE(older_untouched());
        EXPECT_EQ(partial_copies(rcv).size(), 1u) << join(tree(rcv));
        p.sender.term.send("x");
    }
}

// R clears the temporary files of receivers that were killed, but never one that a running
// receiver is writing.
TEST_F(PcTrust, NextReceiverRemovesStaleTemporaryFilesOnly) {
    put_file(rcv + "/.0stale00.talliver", "left by a receiver killed with SIGKILL", kOld);
    put_file(rcv + "/.notmine", "the user's own hidden file", kOld);
    RelayedPair p(snd, rcv, {kPaced});
    ASSERT_TRUE(start_receiving(p.receiver.term)); // removes the stale one
    EXPECT_EQ(temps_in(rcv), std::vector<std::string>{});
    ASSERT_TRUE(start_sending(p.sender.term, "SUB\\BIG.BIN"));
    ASSERT_TRUE(mid_file(p.receiver.term, rcv));
    std::string live = temps_in(rcv)[0];
    put_file(rcv + "/.1stale11.talliver", "another stale one", kOld);

    Pc second; // another copy in the same directory, on a line of its own
    second.start(rcv);
    ASSERT_TRUE(start_receiving(second.term));
    EXPECT_EQ(temps_in(rcv), std::vector<std::string>{live}) << "only the live one is left";
    EXPECT_TRUE(std::filesystem::exists(rcv + "/.notmine"));
    second.term.send("x");
    EXPECT_TRUE(p.receiver.term.wait_until(
        [](const Snapshot &s) { return status_line(s, 17).status == "Complete"; },
        "BIG.BIN complete on the first receiver", kTransfer));
    EXPECT_TRUE(same_bytes(read_host_file(rcv + "/big.bin"), big));
    struct stat st {};
    ASSERT_EQ(stat((rcv + "/big.bin").c_str(), &st), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "a new file has the default mode";
    EXPECT_EQ(temps_in(rcv), std::vector<std::string>{});
}

// ---- Item: every DOS name ----

// Names with the DOS characters that are not letters or digits, this program's own aliases
// among them, go from one copy to the other.
TEST_F(PcTrust, EveryDosNameArrives) {
    std::string set = base.make_dir("SND/SET");
    const std::pair<std::string, std::string> files[] = {
        {"MY_FILE.TXT", "my_file.txt"},
        {"longname1.txt", "longname1.txt"}, // LONGNA~1.TXT on the line, its host name
                                            // beside it
        {"A_B~C.{}", "a_b~c.{}"},
        {"!#$%&'()", "!#$%&'()"},
        {"^`@-.~{}", "^`@-.~{}"},
    };
    for (size_t i = 0; i < std::size(files); i++)
        put_file(set + "/" + files[i].first, random_bytes(500 + i, uint32_t(i)), kNew);
    RelayedPair p(snd, rcv, {});
    ASSERT_TRUE(start_receiving(p.receiver.term));
    ASSERT_TRUE(start_sending(p.sender.term, "SET\\*.*"));
    ASSERT_TRUE(wait_at_menu(p.sender.term, kTransfer));
    std::vector<std::string> want;
    for (size_t i = 0; i < std::size(files); i++) {
        want.push_back(files[i].second);
        EXPECT_TRUE(same_bytes(read_host_file(rcv + "/" + files[i].second),
                               random_bytes(500 + i, uint32_t(i))))
            << files[i].second;
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(tree(rcv), want);
    EXPECT_FALSE(p.sender.term.snapshot().contains("Error sending file"));
}

// A receiver of the old kind that refuses one of the names (it acknowledges the name packet and
// then waits for a name again, refusing everything else): the sender gives that file up after
// starting it again three times, shows it as ERROR and sends the others.
class OldReceiver {
  public:
    explicit OldReceiver(int fd) : fd_(fd) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }
    ~OldReceiver() {
        stop_ = true;
        thread_.join();
    }
    std::map<std::string, std::string> received() {
        std::lock_guard lk(mu_);
        return files_;
    }
    int names_of(const std::string &n) {
        std::lock_guard lk(mu_);
        return names_[n];
    }
    // The next name after the refused one has been given up waits unanswered until release():
    // the sender's table then shows the ERROR line until the test has seen it, instead of for
    // the moment before the batch ends.
    void release() { released_ = true; }

  private:
    int byte(Millis timeout) {
        auto deadline = Clock::now() + timeout;
        while (!stop_) {
            uint8_t c;
            if (read(fd_, &c, 1) == 1) return c;
            if (Clock::now() >= deadline) return -1;
            pollfd p{fd_, POLLIN, 0};
            poll(&p, 1, 10);
        }
        return -1;
    }
    void put(uint8_t c) { (void)!write(fd_, &c, 1); }
    // One packet after a SYN: false on silence.
    bool packet(int &type, int &seq, std::string &data) {
        put(SYN);
        int t = byte(200ms), q = byte(200ms), n = byte(200ms);
        if (t < 0 || q < 0 || n < 0) return false;
        data.clear();
        for (int i = 0; i < n; i++) {
            int c = byte(200ms);
            if (c < 0) return false;
            data += char(c);
        }
        if (byte(200ms) < 0) return false;
        type = t, seq = q;
        return true;
    }
    void run() {
        int expect = 0, seq = 0;
        std::string name, content;
        while (!stop_) {
            int t, q;
            std::string d;
            if (!packet(t, q, d)) continue;
            if (t == 8 || t == 7) { // abort: back to waiting for a name
                put(ACK);
                expect = 0;
                continue;
            }
            if (t == 0 && expect == 0 && holding(d)) continue; // dropped: the sender asks again
            bool end = expect == 2 && t == 3;
            if ((t != expect && !end) || (expect != 0 && q != seq)) {
                put(NAK);
                continue;
            }
            put(ACK);
            if (t == 0) {
                name = d.substr(0, d.find('\0'));
                std::lock_guard lk(mu_);
                names_[name]++;
                if (name == "MY_FILE.TXT") continue; // refused, as the old receivers did
                expect = 1, seq = 1, content.clear();
            } else if (t == 1) {
                seq++;
                if (seq == 5) expect = 2;
            } else if (t == 2) {
                content += d, seq = (seq + 1) & 127;
            } else if (t == 3) {
                std::lock_guard lk(mu_);
                files_[name] = content;
                expect = 0;
            }
        }
    }

    bool holding(const std::string &d) {
        {
            std::lock_guard lk(mu_);
            if (released_ || d.substr(0, d.find('\0')) == "MY_FILE.TXT" ||
                names_["MY_FILE.TXT"] < 4)
                return false;
        }
        auto deadline = Clock::now() + 20s;
        while (!released_ && !stop_ && Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return true;
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> released_{false};
    std::mutex mu_;
    std::map<std::string, std::string> files_;
    std::map<std::string, int> names_;
    std::thread thread_;
};

TEST_F(PcTrust, OneRefusedNameDoesNotHoldUpTheBatch) {
    std::string set = base.make_dir("SND/SET");
    for (const char *n : {"A.BIN", "MY_FILE.TXT", "Z.BIN"})
        put_file(set + "/" + n, std::string("content of ") + n, kNew);
    Pc sender;
    sender.start(snd);
    OldReceiver old(sender.line());
    ASSERT_TRUE(start_sending(sender.term, "SET\\*.*"));
    EXPECT_TRUE(sender.term.wait_until(sender_failed("MY_FILE.TXT"), "MY_FILE.TXT given up"));
    old.release();
    ASSERT_TRUE(wait_at_menu(sender.term, kTransfer));
    EXPECT_EQ(old.received(), (std::map<std::string, std::string>{{"A.BIN", "content of A.BIN"},
                                                                  {"Z.BIN", "content of Z.BIN"}}));
    EXPECT_EQ(old.names_of("MY_FILE.TXT"), 4) << "started, then three times again";
}

// ---- Item: a key always ends R, S and T ----

struct Stream {
    const char *name;
    Millis gap;                   // between writes
    std::function<char(long)> at; // the n-th byte
};
const Stream kStreams[] = {
    {"garbage at line rate", 0ms, [](long n) { return char((n * 37 + 11) & 0xFF); }},
    {"a flood of SYN", 0ms, [](long) { return char(SYN); }},
    {"a random byte every 100 ms", 100ms, [](long n) { return char((n * 97 + 5) & 0xFF); }},
};

// Writes a stream into a line until stopped, as fast as the line takes it or paced.
class Talker {
  public:
    Talker(int fd, const Stream &s) : fd_(fd), s_(s) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }
    ~Talker() {
        stop_ = true;
        thread_.join();
    }

  private:
    void run() {
        long n = 0;
        char sink[4096];
        while (!stop_) {
            while (read(fd_, sink, sizeof sink) > 0) { // what the program sends is dropped
            }
            char buf[256];
            size_t k = s_.gap.count() ? 1 : sizeof buf;
            for (size_t i = 0; i < k; i++)
                buf[i] = s_.at(n + long(i));
            ssize_t w = send(fd_, buf, k, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w > 0) n += w;
            if (s_.gap.count())
                std::this_thread::sleep_for(s_.gap);
            else if (w <= 0) {
                pollfd p{fd_, POLLOUT, 0};
                poll(&p, 1, 5);
            }
        }
    }
    int fd_;
    const Stream &s_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Edition {
    const char *name, *program;
};

void key_ends_commands(const Edition &ed) {
    TempDir dir{"/tmp", "E2K"};
    put_file(dir.path() + "/X.TXT", "a file to send\r\n", kNew);
    for (const Stream &st : kStreams)
        for (const char *cmd : {"R", "S", "T"}) {
            SCOPED_TRACE(std::string(ed.name) + ", " + cmd + " under " + st.name);
            Station station(ed.program);
            station.start(dir.path());
            ASSERT_TRUE(wait_at_menu(station.term));
            Talker talker(station.line(), st);
            Terminal &t = station.term;
            if (std::string(cmd) == "S") {
                ASSERT_TRUE(start_sending(t, "X.TXT"));
            } else {
                t.send(cmd);
                ASSERT_TRUE(t.wait_until([](const Snapshot &s) { return !at_menu(s); },
                                         "the command under way"));
            }
            std::this_thread::sleep_for(1500ms); // deep in its loops
            auto before = Clock::now();
            t.send(key::Esc); // ESC ends T; any key ends R and S
            // T's loopback test may fail under the stream: its message waits for a key.
            auto done = t.wait_until(
                [](const Snapshot &s) {
                    return at_menu(s) || s.contains("Press any key to continue:");
                },
                "the menu after the key", 5s);
            EXPECT_TRUE(done);
            if (t.snapshot().contains("Press any key to continue:")) {
                t.send("x");
                EXPECT_TRUE(wait_at_menu(t, 5s));
            }
            auto ms = std::chrono::duration_cast<Millis>(Clock::now() - before).count();
            std::printf("%s %s under %s: menu after %lld ms\n", ed.name, cmd, st.name,
                        (long long)ms);
        }
}

TEST(KeyUnderAStream, EndsEveryCommandOnThePc) {
    key_ends_commands({"talliver_pc", TALLIVER_PC});
}

#ifdef TALLIVER_TERM
TEST(KeyUnderAStream, EndsEveryCommandOnTheTerminalEdition) {
    key_ends_commands({"talliver_term", TALLIVER_TERM});
}
#endif

} // namespace
} // namespace e2e::xfer
