// Trees over the fast link: `send -r` between two copies keeps every name, byte and time of a
// tree of long, blank-filled and many-dotted names; --dry-run prints the DOS names and sends
// nothing; a receiver that speaks only the classic link gets nothing of a tree. A scripted
// sender offers `receive` hostile paths: each is refused, and nothing is written outside the
// receiving directory, through 10,000 entries.
#include "tests/e2e/scripted_util.h"

#include <sys/stat.h>

#include <map>

namespace e2e::xfer {
namespace {

namespace fs = std::filesystem;

time_t mtime_exact(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// Every entry below dir, directories with a slash at their end, each with its mtime.
std::map<std::string, time_t> entries(const std::string &dir) {
    std::map<std::string, time_t> out;
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
        std::string rel = e.path().string().substr(dir.size() + 1);
        out[rel + (e.is_directory() ? "/" : "")] = mtime_exact(e.path().string());
    }
    return out;
}

// The names in dir itself.
std::string top(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return join(names);
}

// A scripted command on one end of a socket pair whose other end the test holds.
struct OnPair {
    explicit OnPair(Spawn s) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
        s.env.push_back("TALLIVER_COM1=fd:" + std::to_string(pair[1]));
        s.keep_fds = {pair[1]};
        t.start(s);
        close(pair[1]);
    }
    ~OnPair() { close(pair[0]); }
    int fd() const { return pair[0]; }
    Terminal t;
    int pair[2] = {-1, -1};
};

class Trees : public testing::Test {
  protected:
    TempDir base{"/tmp", "TR"};
    std::string snd = base.make_dir("SND"), rcv = base.make_dir("RCV");

    // The tree: long, blank-filled, many-dotted and UTF-8 names, two names that share one
    // 8.3 form, an empty directory and a file four levels down; every time an even second.
    std::map<std::string, std::string> files = {
        {"game/Very long name.txt", "first long\n"},
        {"game/Very long other.txt", std::string("second long\0\x80", 13)},
        {"game/a.b.c.d.txt", "dots\n"},
        {"game/caf\xc3\xa9 menu.txt", "utf-8\n"},
        {"game/README", "short\n"},
        {"game/Data Files/level one/level two/deepest file.dat", random_bytes(20000, 7)},
    };
    std::vector<std::string> dirs = {"game/Data Files/level one/level two",
                                     "game/Data Files/level one", "game/Data Files",
                                     "game/empty dir", "game"};

    void make_tree() {
        time_t t = kStamp;
        for (const auto &[path, bytes] : files) {
            fs::create_directories(fs::path(snd + "/" + path).parent_path());
            put_file(snd + "/" + path, bytes, t -= 86400);
        }
        fs::create_directories(snd + "/game/empty dir");
        for (const std::string &d : dirs) { // deepest first: a parent's date is set after
            struct timespec times[2] = {{0, UTIME_OMIT}, {t -= 3600, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, (snd + "/" + d).c_str(), times, 0), 0) << d;
        }
    }
};

TEST_F(Trees, BetweenTwoCopiesEveryNameByteAndTimeArrives) {
    make_tree();
    Relayed run(scripted(TALLIVER_PC, snd, {"send", "-r", "game"}),
                scripted(TALLIVER_PC, rcv, {"receive", "--idle", "3"}), {});
    ExitStatus a = run.one.term.wait_exit(kTransfer), b = run.two.term.wait_exit(kTransfer);
    std::string err_a = run.one.term.stderr_text(), err_b = run.two.term.stderr_text();
    ASSERT_TRUE(a.exited && a.code == 0) << a.describe() << err_a;
    ASSERT_TRUE(b.exited && b.code == 0) << b.describe() << err_b;
    EXPECT_EQ(entries(rcv), entries(snd)) << err_b; // every name and every time
    for (const auto &[path, bytes] : files)
        EXPECT_TRUE(same_bytes(read_host_file(rcv + "/" + path), bytes)) << path;
    EXPECT_TRUE(has_line_with(err_a, "GAME\\VERYLO~1.TXT")) << err_a;
    EXPECT_TRUE(has_line_with(err_a, "GAME\\VERYLO~2.TXT")) << err_a;
    EXPECT_TRUE(has_line_with(err_b, "received 11 files")) << err_b;
}

// The DOS paths as a receiver gets them, one line an entry beside its host path; nothing goes
// on the line, so no other side is needed.
TEST_F(Trees, DryRunPrintsTheMappingAndSendsNothing) {
    make_tree();
    Terminal t;
    t.start(scripted(TALLIVER_PC, snd, {"send", "--dry-run", "--recursive", "game"}));
    ExitStatus e = t.wait_exit(kTransfer);
    ASSERT_TRUE(e.exited && e.code == 0) << e.describe() << t.stderr_text();
    std::map<std::string, std::string> mapped;
    for (const std::string &line : lines_of(t.stdout_text())) {
        size_t gap = line.find("  ");
        ASSERT_NE(gap, std::string::npos) << line;
        mapped[trim(line.substr(gap))] = line.substr(0, gap);
    }
    const std::map<std::string, std::string> want = {
        {"game/", "GAME\\"},
        {"game/README", "GAME\\README"},
        {"game/Very long name.txt", "GAME\\VERYLO~1.TXT"},
        {"game/Very long other.txt", "GAME\\VERYLO~2.TXT"},
        {"game/a.b.c.d.txt", "GAME\\ABCD~1.TXT"},
        {"game/caf\xc3\xa9 menu.txt", "GAME\\CAF_ME~1.TXT"},
        {"game/empty dir/", "GAME\\EMPTYD~1\\"},
        {"game/Data Files/", "GAME\\DATAFI~1\\"},
        {"game/Data Files/level one/", "GAME\\DATAFI~1\\LEVELO~1\\"},
        {"game/Data Files/level one/level two/", "GAME\\DATAFI~1\\LEVELO~1\\LEVELT~1\\"},
        {"game/Data Files/level one/level two/deepest file.dat",
         "GAME\\DATAFI~1\\LEVELO~1\\LEVELT~1\\DEEPES~1.DAT"},
    };
    for (auto &[host, dos] : mapped)
        dos = trim(dos);
    EXPECT_EQ(mapped, want) << t.stdout_text();
}

// A receiver told --classic never offers the fast link: the tree stops at its first entry,
// which never went, with a line that says why, and the receiver has nothing.
TEST_F(Trees, AClassicReceiverGetsNothingOfATree) {
    make_tree();
    Relayed run(scripted(TALLIVER_PC, snd, {"send", "-r", "game", "--timeout", "20"}),
                scripted(TALLIVER_PC, rcv, {"receive", "--classic", "--timeout", "8"}), {});
    ExitStatus a = run.one.term.wait_exit(kTransfer), b = run.two.term.wait_exit(kTransfer);
    std::string err_a = run.one.term.stderr_text();
    EXPECT_TRUE(a.exited && a.code == 1) << a.describe() << err_a; // 1: there was a receiver
    EXPECT_TRUE(b.exited) << b.describe();
    EXPECT_TRUE(has_line_with(err_a, "GAME\\README", "the receiver offered none")) << err_a;
    EXPECT_EQ(join(tree(rcv)), "[]") << run.two.term.stderr_text();
    EXPECT_EQ(run.relay->delivered(Relay::Forward).size(), 0u) << "the sender put nothing out";
}

// The full-screen S with " /S" after a directory's name sends it as a tree, into the full-screen
// R: the same names, bytes and times, the sender back at its menu with no error.
TEST_F(Trees, SWithSAfterTheNameSendsATree) {
    make_tree();
    RelayedPair p(snd, rcv, {});
    ASSERT_TRUE(start_receiving(p.receiver.term));
    ASSERT_TRUE(start_sending(p.sender.term, "GAME /S"));
    auto ended = [](const Snapshot &s) {
        for (const StatusLine &l : history(s))
            if (l.name == "GAME" && l.status == "Complete") return true;
        return false;
    };
    EXPECT_TRUE(p.receiver.term.wait_until(ended, "the tree's own entry complete", kTransfer));
    EXPECT_TRUE(wait_at_menu(p.sender.term, kTransfer));
    EXPECT_EQ(entries(rcv), entries(snd));
    for (const auto &[path, bytes] : files)
        EXPECT_TRUE(same_bytes(read_host_file(rcv + "/" + path), bytes)) << path;
}

// ---- a scripted sender of the fast link ------------------------------------------------------

uint32_t crc32(const uint8_t *p, size_t n, uint32_t crc = 0xFFFFFFFF) {
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return crc;
}

struct Grant {
    uint8_t file = 0, serial = 0, last = 0, header = 0;
    std::string reason;
};

// The sender's side of docs/protocol.md, enough to offer the receiver FILE frames of its
// choosing: it takes the offer, accepts with trees, and reads the grants.
class Peer {
  public:
    // caps: what the acceptance agrees on; without trees (0x0003) the FILE frames are as an
    // older copy sends them.
    explicit Peer(int fd, uint16_t caps = 0x0007) : fd_(fd), caps_(caps) {}

    bool accept() {
        std::string seen;
        for (;;) { // the offer, then the SYN that asks for a name
            int b = get();
            if (b < 0) return false;
            seen += char(b);
            if (b == SYN && seen.size() > 25 && seen.compare(seen.size() - 26, 4, "\x1bTLO") == 0)
                break;
        }
        char text[16];
        snprintf(text, sizeof text, "TLA01%04X%04X%02X", unsigned(caps_), 4096, 8);
        uint32_t crc = ~crc32(reinterpret_cast<uint8_t *>(text), 15);
        char out[32];
        snprintf(out, sizeof out, "\x1b%s%08X\r", text, unsigned(crc));
        put(std::string(out, 25));
        return read_grant(grant);
    }

    // The sender's next burst for the file the receiver wants: its FILE frame with path and host
    // path (and flags: a directory), and with take, its data; then the receiver's answer.
    bool offer(const std::string &name, const std::string &path, const std::string &host,
               bool directory, const std::string &data = "") {
        uint8_t file = grant.file;
        std::string f(1, '\1');
        for (int i = 0; i < 8; i++)
            f += char(data.size() >> (8 * i));
        f += std::string("\x21\x2a\x00\x60", 4); // 2001-01-01 12:00
        f += name + '\0' + char(directory ? 4 : 0);
        if (caps_ & 4) f += path + '\0' + host + '\0';
        frame('F', file, 0, f);
        frame('O', file, grant.serial, "");
        if (!read_grant(grant)) return false;
        if (grant.file != file || !grant.header) return true; // answered at its header
        frame('D', file, 0, data);
        std::string end;
        for (int i = 0; i < 8; i++)
            end += char(data.size() >> (8 * i));
        frame('E', file, uint32_t(data.size()), end);
        frame('O', file, grant.serial, "");
        return read_grant(grant);
    }

    void goodbye() { frame('B', grant.file, 0, ""); }

    Grant grant;

  private:
    int get() {
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return -1;
        uint8_t b;
        return read(fd_, &b, 1) == 1 ? b : -1;
    }
    void put(const std::string &s) {
        for (size_t at = 0; at < s.size();) {
            ssize_t n = write(fd_, s.data() + at, s.size() - at);
            if (n <= 0) return;
            at += size_t(n);
        }
    }
    void frame(char type, uint8_t file, uint32_t offset, const std::string &data) {
        std::string f = {char(type), char(file)};
        for (int i = 0; i < 4; i++)
            f += char(offset >> (8 * i));
        f += char(data.size());
        f += char(data.size() >> 8);
        f += data;
        uint32_t crc = ~crc32(reinterpret_cast<const uint8_t *>(f.data()), f.size());
        for (int i = 0; i < 4; i++)
            f += char(crc >> (8 * i));
        put("\xa5" + f);
    }
    bool read_grant(Grant &g) {
        for (;;) {
            int b;
            while ((b = get()) != 0xA5)
                if (b < 0) return false;
            uint8_t h[8];
            for (uint8_t &x : h)
                if ((b = get()) < 0)
                    return false;
                else
                    x = uint8_t(b);
            std::string data;
            for (int i = 0; i < (h[6] | h[7] << 8) + 4; i++)
                if ((b = get()) < 0)
                    return false;
                else
                    data += char(b);
            if (h[0] != 'G' || data.size() < 12) continue;
            g.file = h[1];
            g.serial = uint8_t(data[0]);
            g.last = uint8_t(data[1]);
            g.header = uint8_t(data[2]);
            size_t at = 8 + 8 * uint8_t(data[7]);
            bool resume = at < data.size() - 4 && data[at] == 1;
            at += 1 + (resume ? 4 : 0);
            g.reason = at < data.size() - 4 ? data.substr(at, data.size() - 4 - at) : "";
            return true;
        }
    }
    int fd_;
    uint16_t caps_;
};

// A sender of this version and a receiver of the last one, which agrees on the fast link with
// answers but without trees: the tree stops before its first entry goes (no FILE frame, only
// the goodbye), and the sender says why.
TEST_F(Trees, AReceiverWithoutTreesGetsNoFrameOfATree) {
    make_tree();
    OnPair on(scripted(TALLIVER_PC, snd, {"send", "-r", "game", "--timeout", "20"}));
    Terminal &t = on.t;
    char text[16];
    snprintf(text, sizeof text, "TLO01%04X%04X%02X", 0x0003, 4096, 8);
    char offer[32];
    snprintf(offer, sizeof offer, "\x1b%s%08X\r\x16", text,
             unsigned(~crc32(reinterpret_cast<uint8_t *>(text), 15)));
    std::string line;
    auto read_some = [&](size_t want) { // what the sender put out, until want bytes or silence
        while (line.size() < want) {
            struct pollfd p = {on.fd(), POLLIN, 0};
            if (poll(&p, 1, 3000) <= 0) return;
            char b[256];
            ssize_t n = read(on.fd(), b, sizeof b);
            if (n <= 0) return;
            line.append(b, size_t(n));
        }
    };
    // Offers until the acceptance comes (the first request of a batch goes unanswered).
    for (int i = 0; i < 5 && line.find("\x1bTLA") == std::string::npos; i++) {
        ASSERT_EQ(write(on.fd(), offer, 26), 26);
        read_some(25);
    }
    ASSERT_NE(line.find("\x1bTLA010003"), std::string::npos) << "accepted without trees";
    // The first grant: file 0, last 2, no header, a burst of 8 KiB, no ranges, no resume.
    std::string g = {'G', 0, 0, 0, 0, 0, 9, 0, 1, 2, 0, 0, 0x20, 0, 0, 0, 0};
    uint32_t crc = ~crc32(reinterpret_cast<const uint8_t *>(g.data()), g.size());
    for (int i = 0; i < 4; i++)
        g += char(crc >> (8 * i));
    line.clear();
    ASSERT_EQ(write(on.fd(), ("\xa5" + g).data(), g.size() + 1), ssize_t(g.size() + 1));
    ExitStatus e = t.wait_exit(kTransfer);
    read_some(100);
    EXPECT_TRUE(e.exited && e.code == 1) << e.describe() << t.stderr_text();
    EXPECT_TRUE(has_line_with(t.stderr_text(), "GAME\\README", "takes no trees"))
        << t.stderr_text();
    ASSERT_GE(line.size(), 13u);
    EXPECT_EQ(line.substr(0, 2), "\xa5"
                                 "B")
        << "the goodbye, and no FILE frame before it";
}

// The receiver of this version and a sender of the last one, without trees: the FILE frame
// without path and host path is taken as it always was, the file kept under its DOS name.
TEST_F(Trees, AnOlderSenderWithoutTreesIsReceivedAsBefore) {
    OnPair on(scripted(TALLIVER_PC, rcv, {"receive", "--idle", "2"}));
    Terminal &t = on.t;
    Peer peer(on.fd(), 0x0003);
    ASSERT_TRUE(peer.accept()) << t.stderr_text();
    ASSERT_TRUE(peer.offer("OLD.TXT", "", "", false, "as before\n"));
    EXPECT_EQ(peer.grant.last, 1) << peer.grant.reason;
    peer.goodbye();
    EXPECT_TRUE(t.wait_exit(kTransfer).exited);
    EXPECT_EQ(top(rcv), "[old.txt]");
    EXPECT_TRUE(same_bytes(read_host_file(rcv + "/old.txt"), "as before\n"));
}

// Hostile paths, each refused at its header (LAST 4, "name not allowed") with nothing made;
// the harmless entries around them are made in the receiving directory only; and ten thousand
// directories in one tree all arrive, the file numbers wrapping many times.
TEST_F(Trees, HostilePathsAreRefusedAndNothingLandsOutside) {
    OnPair on(scripted(TALLIVER_PC, rcv, {"receive", "--idle", "2"}));
    Terminal &t = on.t;
    Peer peer(on.fd());
    ASSERT_TRUE(peer.accept()) << t.stderr_text();

    struct Case {
        const char *what, *name, *path, *host;
    } hostile[] = {
        {"a parent", "EVIL.TXT", "..\\EVIL.TXT", ""},
        {"a parent inside", "EVIL.TXT", "A\\..\\..\\EVIL.TXT", ""},
        {"a dot", "EVIL.TXT", ".\\EVIL.TXT", ""},
        {"an absolute path", "EVIL.TXT", "\\EVIL.TXT", ""},
        {"a drive", "EVIL.TXT", "C:\\EVIL.TXT", ""},
        {"a drive without its root", "EVIL.TXT", "C:EVIL.TXT", ""},
        {"two backslashes", "EVIL.TXT", "A\\\\EVIL.TXT", ""},
        {"a slash", "EVIL.TXT", "A/EVIL.TXT", ""},
        {"a device", "CON", "CON", ""},
        {"a device with an extension", "AUX.TXT", "AUX.TXT", ""},
        {"a device as a directory", "EVIL.TXT", "LPT1\\EVIL.TXT", ""},
        {"the clock", "EVIL.TXT", "CLOCK$\\EVIL.TXT", ""},
        {"lower case", "EVIL.TXT", "a\\EVIL.TXT", ""},
        {"a name not 8.3", "EVIL.TXT", "TOOLONGNAME\\EVIL.TXT", ""},
        {"another name than the frame's", "GOOD.TXT", "EVIL.TXT", ""},
        {"longer than DOS allows", "EVIL.TXT",
         "ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\EVIL.TXT", ""},
        {"a host parent", "EVIL.TXT", "A\\EVIL.TXT", "../evil.txt"},
        {"an absolute host path", "EVIL.TXT", "A\\EVIL.TXT", "/tmp/evil.txt"},
        {"a host dot", "EVIL.TXT", "A\\EVIL.TXT", "./evil.txt"},
        {"an empty host name", "EVIL.TXT", "A\\EVIL.TXT", "a//evil.txt"},
        {"fewer host names", "EVIL.TXT", "A\\B\\EVIL.TXT", "a/evil.txt"},
        {"more host names", "EVIL.TXT", "A\\EVIL.TXT", "a/b/evil.txt"},
        {"a control character", "EVIL.TXT", "A\\EVIL.TXT", "a/ev\nil.txt"},
    };
    for (const Case &c : hostile) {
        SCOPED_TRACE(c.what);
        uint8_t file = peer.grant.file;
        ASSERT_TRUE(peer.offer(c.name, c.path, c.host, false, "evil\n")) << t.stderr_text();
        EXPECT_EQ(peer.grant.file, uint8_t(file + 1));
        EXPECT_EQ(peer.grant.last, 4) << "refused";
        EXPECT_EQ(peer.grant.reason, "name not allowed");
    }
    EXPECT_EQ(join(tree(rcv)), "[]") << "nothing made for a refused path";

    // A harmless tree: a file two levels down under host names, then its directories.
    ASSERT_TRUE(peer.offer("GOOD.TXT", "OK\\SUB\\GOOD.TXT", "ok dir/sub dir/good file.txt", false,
                           "good\n"));
    EXPECT_EQ(peer.grant.last, 1) << peer.grant.reason;
    ASSERT_TRUE(peer.offer("SUB", "OK\\SUB", "ok dir/sub dir", true));
    EXPECT_EQ(peer.grant.last, 1) << peer.grant.reason;
    for (int i = 0; i < 10000; i++) {
        char name[16], path[32];
        snprintf(name, sizeof name, "D%04d", i);
        snprintf(path, sizeof path, "MANY\\%s", name);
        ASSERT_TRUE(peer.offer(name, path, "", true)) << i;
        ASSERT_EQ(peer.grant.last, 1) << i << ": " << peer.grant.reason;
    }
    peer.goodbye();
    ExitStatus e = t.wait_exit(kTransfer);
    EXPECT_TRUE(e.exited) << e.describe();
    EXPECT_EQ(top(base.path()), "[RCV, SND]") << "nothing beside the receiving directory";
    EXPECT_TRUE(same_bytes(read_host_file(rcv + "/ok dir/sub dir/good file.txt"), "good\n"));
    EXPECT_EQ(mtime_of(rcv + "/ok dir/sub dir"), mtime_of(rcv + "/ok dir/sub dir/good file.txt"));
    EXPECT_EQ(std::distance(fs::directory_iterator(rcv + "/many"), fs::directory_iterator()),
              10000);
    EXPECT_EQ(top(rcv), "[many, ok dir]");
}

} // namespace
} // namespace e2e::xfer
