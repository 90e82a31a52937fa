// `send` and `receive` from scripts, and the command-line options: against full-screen copies in
// R and S, against each other, against a receiver that refuses files, against nobody, stopped by
// Ctrl-C, and the progress they report on a terminal and on a pipe.
#include "tests/e2e/xfer_util.h"

#include <csignal>
#include <memory>

namespace e2e::xfer {
namespace {

constexpr Millis kRun = 60s;      // bound of one scripted run; success returns at once
constexpr double kPaced = 11520;  // 115200 bit/s: slow enough to act in the middle of a file
const time_t kStamp = 1500000000; // even seconds, what a DOS stamp keeps

// A scripted command: no terminal on standard input and output, standard error on a pipe (or
// the terminal, to see the progress line).
Spawn scripted(const char *program, const std::string &cwd, std::vector<std::string> args,
               Stream err = Stream::Pipe) {
    Spawn s{program};
    s.cwd = cwd;
    s.args = std::move(args);
    s.in = Stream::DevNull;
    s.out = Stream::Pipe;
    s.err = err;
    return s;
}

// The same on a station's own line.
Spawn scripted_on(const Station &station, const std::string &cwd, std::vector<std::string> args,
                  Stream err = Stream::Pipe) {
    Spawn s = scripted(TALLIVER_PC, cwd, std::move(args), err);
    Spawn wired = station.spawn(cwd);
    s.env = wired.env;
    s.keep_fds = wired.keep_fds;
    return s;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

bool has_line_with(const std::string &text, const std::string &a, const std::string &b = "") {
    for (const std::string &l : lines_of(text))
        if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) return true;
    return false;
}

// A station whose line end the test joins to another station's through a relay.
struct Relayed {
    Relayed(const Spawn &a, const Spawn &b, Relay::Options o) {
        Spawn x = a, y = b;
        x.env.push_back("TALLIVER_COM1=fd:" + std::to_string(one.spawn().keep_fds[0]));
        x.keep_fds = one.spawn().keep_fds;
        y.env.push_back("TALLIVER_COM1=fd:" + std::to_string(two.spawn().keep_fds[0]));
        y.keep_fds = two.spawn().keep_fds;
        one.start(x);
        two.start(y);
        relay = std::make_unique<Relay>(one.line(), two.line(), o);
    }
    ~Relayed() { relay.reset(); }
    Pc one, two;
    std::unique_ptr<Relay> relay;
};

class Scripted : public testing::Test {
  protected:
    TempDir base{"/tmp", "SC"};
    std::string snd = base.make_dir("SND"), rcv = base.make_dir("RCV");

    // Files of the given sizes, random bytes, stamped a day apart.
    std::vector<std::pair<std::string, std::string>>
    put_set(const std::vector<std::pair<std::string, size_t>> &set) {
        std::vector<std::pair<std::string, std::string>> files;
        for (size_t i = 0; i < set.size(); i++) {
            std::string bytes = random_bytes(set[i].second, uint32_t(100 + i));
            if (!bytes.empty()) bytes[0] = char(0x80 | uint8_t(bytes[0])); // binary in auto
            put_file(snd + "/" + set[i].first, bytes, kStamp - time_t(i) * 86400);
            files.push_back({set[i].first, bytes});
        }
        return files;
    }

    // Each file arrived in rcv under its lower-case name, byte for byte, with its time.
    void expect_arrived(const std::vector<std::pair<std::string, std::string>> &files) {
        for (size_t i = 0; i < files.size(); i++) {
            std::string path = rcv + "/" + to_lower(files[i].first);
            EXPECT_TRUE(same_bytes(read_host_file(path), files[i].second)) << files[i].first;
            EXPECT_EQ(mtime_of(path), kStamp - time_t(i) * 86400) << files[i].first;
        }
    }
};

const std::vector<std::pair<std::string, size_t>> kNineSizes = {
    {"A127.BIN", 127},     {"B0.BIN", 0},         {"C1.BIN", 1},
    {"D128.BIN", 128},     {"E129.BIN", 129},     {"F10112.BIN", 10112},
    {"G10240.BIN", 10240}, {"H20000.BIN", 20000}, {"I1M.BIN", 1048576},
};

// ---- Options --------------------------------------------------------------------------------

TEST(ScriptedOptions, HelpVersionAndBadOptions) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char *out; // in standard output
        const char *err; // first line of standard error ("" none)
    };
    const Case cases[] = {
        {{"--help"}, 0, "Unknown Video Mode.", ""},
        {{"--version"}, 0, "talliver_pc " TALLIVER_VERSION "\n", ""},
        {{"send", "--help"}, 0, "Usage: talliver_pc send", ""},
        {{"receive", "--help"}, 0, "--idle SECS", ""},
        {{"--bogus"}, 2, "", "talliver_pc: unknown option '--bogus'"},
        {{"--com1"}, 2, "", "talliver_pc: option '--com1' needs a value"},
        {{"--drive", "Q=/no/such/dir"}, 2, "", "talliver_pc: --drive Q=/no/such/dir: No such"},
        {{"--com1", "nonsense"}, 2, "", "talliver_pc: --com1=nonsense: "},
        {{"frobnicate"}, 2, "", "talliver_pc: unknown command 'frobnicate'"},
        {{"send"}, 2, "", "talliver_pc: send needs at least one NAME"},
        {{"send", "--speed", "9601", "X"}, 2, "", "talliver_pc: --speed 9601: not one of 1200"},
        {{"send", "--speed", "-9600", "X"}, 2, "", "talliver_pc: --speed -9600: not one of 1200"},
        {{"receive", "--speed=-1"}, 2, "", "talliver_pc: --speed -1: not one of 1200"},
        {{"send", "--line", "", "X"}, 2, "", "talliver_pc: --line needs a value: a line such"},
        {{"receive", "--line="}, 2, "", "talliver_pc: --line needs a value: a line such"},
        {{"send", "--mode", "fast", "X"}, 2, "", "talliver_pc: --mode wants text, binary or auto"},
        {{"receive", "--count", "0"}, 2, "", "talliver_pc: --count 0: not a number of files"},
        {{"receive", "/no/such/dir"}, 2, "", "talliver_pc: /no/such/dir: No such file"},
        {{"send", "--line", "nonsense", "X"}, 2, "", "talliver_pc: --line=nonsense: "},
        {{"receive"}, 2, "", "talliver_pc: TALLIVER_COM1 is none: there is no line"},
        {{"send", "--line", "none", "X"}, 2, "", "talliver_pc: --line is none: there is no line"},
    };
    for (const Case &c : cases) {
        std::string what;
        for (const std::string &a : c.args)
            what += a + " ";
        Terminal t;
        Spawn s = scripted(TALLIVER_PC, scratch_dir(), c.args);
        s.env = {"TALLIVER_COM1=none"};
        t.start(s);
        ExitStatus st = t.wait_exit();
        EXPECT_TRUE(st.exited && st.code == c.code) << what << st.describe();
        EXPECT_NE(t.stdout_text().find(c.out), std::string::npos) << what << t.stdout_text();
        std::vector<std::string> err = lines_of(t.stderr_text());
        if (*c.err) {
            ASSERT_EQ(err.size(), 2u) << what << t.stderr_text();
            EXPECT_EQ(err[0].rfind(c.err, 0), 0u) << what << err[0];
            EXPECT_EQ(err[1], "Try 'talliver_pc --help' for more information.");
        } else {
            EXPECT_TRUE(err.empty()) << what << t.stderr_text();
        }
    }
}

// --com1 wins over TALLIVER_COM1: with the variable unusable the program still starts on the
// line the option names, and a file goes across it.
TEST_F(Scripted, Com1OptionBeatsTheVariable) {
    put_file(snd + "/ONE.BIN", "\x80one", kStamp);
    Pc full;
    Spawn s = full.spawn(rcv);
    std::string fd = s.env[0].substr(std::string("TALLIVER_COM1=").size());
    s.env = {"TALLIVER_COM1=nonsense"};
    s.args = {"--com1", fd};
    full.start(s);
    ASSERT_TRUE(start_receiving(full.term));
    Terminal sender;
    Spawn a = scripted(TALLIVER_PC, snd, {"send", "ONE.BIN"});
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    a.env = {"TALLIVER_COM1=fd:" + std::to_string(pair[1])};
    a.keep_fds = {pair[1]};
    sender.start(a);
    close(pair[1]);
    Relay relay(pair[0], full.line(), {});
    ExitStatus st = sender.wait_exit(kRun);
    EXPECT_TRUE(st.exited && st.code == 0) << st.describe() << sender.stderr_text();
    EXPECT_TRUE(same_bytes(read_host_file(rcv + "/one.bin"), "\x80one"));
    close(pair[0]);
}

// ---- Against full-screen copies -------------------------------------------------------------

TEST_F(Scripted, SendToAFullScreenCopyInR) {
    auto files = put_set({{"ALPHA.BIN", 3000}, {"BETA.BIN", 70000}, {"GAMMA.BIN", 1}});
    Pair pair;
    pair.start(scripted(TALLIVER_PC, snd, {"send", "--mode", "binary", "*.BIN"}),
               spawn_in(TALLIVER_PC, rcv));
    ASSERT_TRUE(start_receiving(pair.b));
    ExitStatus st = pair.a.wait_exit(kRun);
    EXPECT_TRUE(st.exited && st.code == 0) << st.describe() << pair.a.stderr_text();
    ASSERT_TRUE(pair.b.wait_until([](const Snapshot &s) { return history(s).size() == 3; },
                                  "three finished lines"));
    std::vector<StatusLine> h = history(pair.b.snapshot());
    EXPECT_EQ(h[0], complete("ALPHA.BIN", "3K", "Binary", 3000)) << describe(h[0]);
    EXPECT_EQ(h[1], complete("BETA.BIN", "68K", "Binary", 70000)) << describe(h[1]);
    expect_arrived(files);
    EXPECT_TRUE(has_line_with(pair.a.stderr_text(), "sent 3 files, 73001 bytes"))
        << pair.a.stderr_text();
}

TEST_F(Scripted, ReceiveFromAFullScreenCopyInS) {
    auto files = put_set({{"ONE.BIN", 5000}, {"TWO.BIN", 129}, {"THREE.BIN", 0}});
    Pair pair;
    pair.start(scripted(TALLIVER_PC, rcv, {"receive", "--idle", "2"}), spawn_in(TALLIVER_PC, snd));
    ASSERT_TRUE(start_sending(pair.b, "*.BIN"));
    ExitStatus st = pair.a.wait_exit(kRun);
    EXPECT_TRUE(st.exited && st.code == 0) << st.describe() << pair.a.stderr_text();
    expect_arrived(files);
    EXPECT_EQ(join(tree(rcv)), "[one.bin, three.bin, two.bin]");
    EXPECT_TRUE(wait_at_menu(pair.b));
}

// ---- Scripted to scripted -------------------------------------------------------------------

// The nine sizes of the transfer tests in one batch, named as host paths and as a DOS wildcard;
// on a pipe each finished file has one line and nothing is rewritten in place.
TEST_F(Scripted, SendToReceiveNineSizes) {
    auto files = put_set(kNineSizes);
    Pair pair;
    std::vector<std::string> send = {"send", snd + "/A127.BIN", snd + "/B0.BIN"};
    for (char c = 'C'; c <= 'I'; c++)
        send.push_back(dos_path(snd) + "\\" + c + "*.BIN");
    pair.start(scripted(TALLIVER_PC, scratch_dir(), send),
               scripted(TALLIVER_PC, scratch_dir(), {"receive", "--idle", "2", rcv}));
    ExitStatus a = pair.a.wait_exit(kRun), b = pair.b.wait_exit(kRun);
    std::string err_a = pair.a.stderr_text(), err_b = pair.b.stderr_text();
    EXPECT_TRUE(a.exited && a.code == 0) << a.describe() << err_a;
    EXPECT_TRUE(b.exited && b.code == 0) << b.describe() << err_b;
    expect_arrived(files);
    EXPECT_EQ(tree(rcv).size(), 9u) << join(tree(rcv));
    for (const auto &f : files)
        EXPECT_TRUE(has_line_with(err_b, f.first + " ", " bytes ")) << f.first << "\n" << err_b;
    EXPECT_TRUE(has_line_with(err_b, "received 9 files, 1089313 bytes")) << err_b;
    EXPECT_EQ(err_b.find('\r'), std::string::npos);
    EXPECT_EQ(lines_of(err_b).size(), 10u) << err_b;
}

// A receiver whose disk takes no file beyond 200 KiB: the big file is refused (CAN), the others
// arrive, and both sides end with status 1 naming the file.
TEST_F(Scripted, AFullDiskFailsOneFileAndTheOthersArrive) {
    auto files = put_set({{"A.BIN", 2000}, {"B.BIN", 1048576}, {"C.BIN", 3000}});
    Spawn limited = scripted("/bin/sh", scratch_dir(),
                             {"-c", "trap '' XFSZ; ulimit -f 400; exec \"$0\" \"$@\"", TALLIVER_PC,
                              "receive", "--idle", "2", rcv});
    Pair pair;
    pair.start(scripted(TALLIVER_PC, snd, {"send", "*.BIN"}), limited);
    ExitStatus a = pair.a.wait_exit(kRun), b = pair.b.wait_exit(kRun);
    std::string err_a = pair.a.stderr_text(), err_b = pair.b.stderr_text();
    EXPECT_TRUE(a.exited && a.code == 1) << a.describe() << err_a;
    EXPECT_TRUE(b.exited && b.code == 1) << b.describe() << err_b;
    EXPECT_TRUE(has_line_with(err_a, "talliver_pc: B.BIN: cancelled by the receiver")) << err_a;
    EXPECT_TRUE(has_line_with(err_b, "talliver_pc: B.BIN: File too large")) << err_b;
    EXPECT_EQ(join(tree(rcv)), "[a.bin, c.bin]"); // nothing partial, no temporary file
    EXPECT_TRUE(same_bytes(read_host_file(rcv + "/a.bin"), files[0].second));
    EXPECT_TRUE(same_bytes(read_host_file(rcv + "/c.bin"), files[2].second));
}

// A sender that names a file the receiver refuses, then a good one: status 1, the good file
// kept.
TEST_F(Scripted, ARefusedNameFailsOneFileAndTheOtherArrives) {
    Pc station;
    station.start(scripted_on(station, rcv, {"receive", "--idle", "1"}));
    Peer peer(station.line());
    EXPECT_EQ(peer.exchange(0, 0, std::string("MY FILE.TXT") + '\0'), ACK);
    const std::string data = "good data\x80";
    EXPECT_EQ(peer.exchange(0, 0, std::string("GOOD.BIN") + '\0'), ACK);
    const uint16_t words[4] = {1, 0, 0, 0};
    for (uint8_t i = 0; i < 4; i++)
        EXPECT_EQ(peer.exchange(1, uint8_t(1 + i), Peer::word(words[i])), ACK);
    EXPECT_EQ(peer.exchange(2, 5, data), ACK);
    EXPECT_EQ(peer.exchange(3, 6, ""), ACK);
    ExitStatus st = station.term.wait_exit(kRun);
    std::string err = station.term.stderr_text();
    EXPECT_TRUE(st.exited && st.code == 1) << st.describe() << err;
    EXPECT_TRUE(has_line_with(err, "talliver_pc: MY FILE.TXT: name refused")) << err;
    EXPECT_TRUE(has_line_with(err, "GOOD.BIN", "10 bytes binary")) << err;
    EXPECT_EQ(join(tree(rcv)), "[good.bin]");
    EXPECT_TRUE(same_bytes(read_host_file(rcv + "/good.bin"), data));
}

// Nobody on the line: send gives up after its --timeout, receive after its --timeout with
// nothing received; both with status 3 and one line saying so.
TEST_F(Scripted, NobodyOnTheLineIsStatus3) {
    put_file(snd + "/A.BIN", "abc", kStamp);
    struct Case {
        std::vector<std::string> args;
    };
    const Case cases[] = {{{"send", "--timeout", "1", "A.BIN"}}, {{"receive", "--timeout", "1"}}};
    for (const Case &c : cases) {
        Pc station; // the test holds the other end and says nothing
        auto start = Clock::now();
        station.start(scripted_on(station, snd, c.args));
        ExitStatus st = station.term.wait_exit(30s);
        auto took = std::chrono::duration_cast<Millis>(Clock::now() - start);
        std::string err = station.term.stderr_text();
        EXPECT_TRUE(st.exited && st.code == 3) << c.args[0] << " " << st.describe() << err;
        EXPECT_TRUE(has_line_with(err, "talliver_pc: no other side answered")) << err;
        EXPECT_LT(took, 10s) << c.args[0];
    }
    EXPECT_EQ(join(tree(snd)), "[A.BIN]");
}

// A device path with no device behind it (a mistyped name, an adapter not plugged in): the
// line waits for it to appear, and at the end the run says the device never appeared, with
// status 3; a device that appears meanwhile (here a pseudo-terminal whose link is made after
// the start) is taken up, and then it is the other side that did not answer.
TEST_F(Scripted, AMissingDeviceSaysItNeverAppeared) {
    put_file(snd + "/A.BIN", "abc", kStamp);
    TempDir devs;
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string pts = ptsname(master);
    struct Case {
        const char *what;
        std::vector<std::string> args;
        bool by_variable; // the path in TALLIVER_COM1 rather than --line
        bool appears;     // the device's path is made 300 ms after the start
        std::string line; // the standard error's last line starts with this
    };
    const std::string ttyUSB9 = devs.path() + "/ttyUSB9", late = devs.path() + "/ttyLATE";
    const Case cases[] = {
        {"send",
         {"send", "--timeout", "1", "--line", ttyUSB9, "A.BIN"},
         false,
         false,
         "talliver_pc: --line=" + ttyUSB9 + ": the device never appeared within the timeout"},
        {"receive",
         {"receive", "--timeout", "1", "--line", ttyUSB9},
         false,
         false,
         "talliver_pc: --line=" + ttyUSB9 + ": the device never appeared within the timeout"},
        {"send, TALLIVER_COM1",
         {"send", "--timeout", "1", "A.BIN"},
         true,
         false,
         "talliver_pc: TALLIVER_COM1=" + ttyUSB9 + ": the device never appeared within the"},
        {"send, the device appears",
         {"send", "--timeout", "2", "--line", late, "A.BIN"},
         false,
         true,
         "talliver_pc: no other side answered within the timeout"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Terminal t;
        Spawn s = scripted(TALLIVER_PC, snd, c.args);
        s.env = {c.by_variable ? "TALLIVER_COM1=" + ttyUSB9 : "TALLIVER_COM1"};
        t.start(s);
        if (c.appears) {
            std::this_thread::sleep_for(300ms);
            ASSERT_EQ(symlink(pts.c_str(), late.c_str()), 0);
        }
        ExitStatus st = t.wait_exit(30s);
        std::vector<std::string> err = lines_of(t.stderr_text());
        EXPECT_TRUE(st.exited && st.code == 3) << st.describe() << t.stderr_text();
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err.back().rfind(c.line, 0), 0u) << err.back();
    }
    close(master);
}

// Ctrl-C in the middle of a file, on either side: status 130, and the receiving directory holds
// nothing of the file.
TEST_F(Scripted, SigintMidFileLeavesNoPartialFile) {
    auto files = put_set({{"BIG.BIN", 1048576}});
    for (bool stop_receiver : {true, false}) {
        SCOPED_TRACE(stop_receiver ? "receiver stopped" : "sender stopped");
        Relayed run(scripted(TALLIVER_PC, snd, {"send", "BIG.BIN"}),
                    scripted(TALLIVER_PC, rcv, {"receive", "--idle", "1"}), {kPaced});
        // The hidden temporary file has grown past the first write of the receiver.
        ASSERT_TRUE(eventually(
            [&] {
                for (const auto &e : std::filesystem::directory_iterator(rcv))
                    if (e.is_regular_file() && e.file_size() > 10000) return true;
                return false;
            },
            kRun));
        Terminal &stopped = stop_receiver ? run.two.term : run.one.term;
        Terminal &other = stop_receiver ? run.one.term : run.two.term;
        stopped.signal(SIGINT);
        ExitStatus st = stopped.wait_exit(kWait), rest = other.wait_exit(kRun);
        EXPECT_TRUE(st.exited && st.code == 130) << st.describe() << stopped.stderr_text();
        EXPECT_TRUE(rest.exited && rest.code == 1) << rest.describe() << other.stderr_text();
        EXPECT_EQ(join(tree(rcv)), "[]");
    }
}

// On a terminal the file in progress has one line, rewritten in place, with the percentage,
// the rate and the time left; when it ends, its finished line and the summary stay.
TEST_F(Scripted, ProgressLineOnATerminal) {
    put_set({{"BIG.BIN", 120000}});
    Relayed run(scripted(TALLIVER_PC, snd, {"send", "BIG.BIN"}, Stream::Terminal),
                scripted(TALLIVER_PC, rcv, {"receive", "--idle", "1"}), {kPaced});
    Terminal &t = run.one.term;
    ASSERT_TRUE(t.wait_until(
        [](const Snapshot &s) {
            std::string row = s.row_text(0);
            return row.rfind("BIG.BIN", 0) == 0 && row.find("%") != std::string::npos &&
                   row.find("bytes/s") != std::string::npos &&
                   row.find("left") != std::string::npos &&
                   s.row_text(1).find_first_not_of(' ') == std::string::npos;
        },
        "one progress line", kRun));
    ExitStatus st = t.wait_exit(kRun);
    EXPECT_TRUE(st.exited && st.code == 0) << st.describe();
    Snapshot s = t.snapshot();
    EXPECT_NE(s.row_text(0).find("120000 bytes binary"), std::string::npos) << s.dump();
    EXPECT_EQ(s.row_text(0).find("left"), std::string::npos) << s.dump();
    EXPECT_EQ(s.row_text(1).rfind("sent 1 file, 120000 bytes", 0), 0u) << s.dump();
    EXPECT_TRUE(run.two.term.wait_exit(kRun).exited);
}

// talliver_term's send and receive, to and from talliver_pc's, over the same code.
TEST_F(Scripted, TermEditionSendsAndReceives) {
    auto files = put_set({{"ONE.BIN", 40000}, {"TWO.BIN", 5}});
    Pair pair;
    pair.start(scripted(TALLIVER_TERM, snd, {"send", "--speed", "38400", "*.BIN"}),
               scripted(TALLIVER_PC, rcv, {"receive", "--idle", "2"}));
    ExitStatus a = pair.a.wait_exit(kRun), b = pair.b.wait_exit(kRun);
    EXPECT_TRUE(a.exited && a.code == 0) << a.describe() << pair.a.stderr_text();
    EXPECT_TRUE(b.exited && b.code == 0) << b.describe() << pair.b.stderr_text();
    expect_arrived(files);
    EXPECT_EQ(lines_of(pair.a.stderr_text()).size(), 3u) << pair.a.stderr_text();
}

} // namespace
} // namespace e2e::xfer
