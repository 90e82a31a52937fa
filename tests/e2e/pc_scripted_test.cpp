// `send` and `receive` from scripts, and the command-line options: against full-screen copies in
// R and S, against each other, against a receiver that refuses files, against nobody, stopped by
// Ctrl-C, and the progress they report on a terminal and on a pipe. Then what must never be lost
// on everyday paths: the name each file goes under, every failure named, a line that babbles,
// a long command line, a file sent again after a failed attempt, and the summary's figures.
#include "tests/e2e/scripted_util.h"

#include <csignal>
#include <memory>

namespace e2e::xfer {
namespace {

constexpr double kPaced = 11520; // 115200 bit/s: slow enough to act in the middle of a file

// The lines of standard error that name a failure ("talliver_pc: NAME: reason").
std::vector<std::string> failure_lines(const std::string &text) {
    std::vector<std::string> out;
    for (const std::string &l : lines_of(text))
        if (l.rfind("talliver_pc: ", 0) == 0) out.push_back(l);
    return out;
}

// The summary line ("sent 3 files, 73001 bytes in 2.1 s, 34762 bytes/s, ...") gives the rate of
// its bytes over its own time, as a reader of it works it out.
testing::AssertionResult summary_rate_agrees(const std::string &text) {
    for (const std::string &l : lines_of(text)) {
        long files;
        long long bytes;
        double seconds, rate;
        char word[16];
        if (sscanf(l.c_str(), "%15s %ld file%*[s], %lld bytes in %lf s, %lf bytes/s", word, &files,
                   &bytes, &seconds, &rate) != 5 &&
            sscanf(l.c_str(), "%15s %ld file, %lld bytes in %lf s, %lf bytes/s", word, &files,
                   &bytes, &seconds, &rate) != 5)
            continue;
        if (seconds < 0.5) return testing::AssertionFailure() << "too short to judge: " << l;
        // The time is printed to a tenth of a second, the rate to a byte.
        double low = double(bytes) / (seconds + 0.05) - 1,
               high = double(bytes) / (seconds - 0.05) + 1;
        if (rate >= low && rate <= high) return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << "rate " << rate << " is not between " << low << " and " << high << ": " << l;
    }
    return testing::AssertionFailure() << "no summary line in\n" << text;
}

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
        {{"--com1", ""}, 2, "", "talliver_pc: --com1 needs a value"},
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
        // --classic is taken by the full-screen program and by both commands.
        {{"--help"}, 0, "\n  --classic      the classic link only", ""},
        {{"send", "--help"}, 0, "\n  --classic        the classic link only", ""},
        {{"receive", "--help"}, 0, "\n  --classic        the classic link only", ""},
        {{"--classic", "frobnicate"}, 2, "", "talliver_pc: unknown command 'frobnicate'"},
        {{"--classic=1"}, 2, "", "talliver_pc: unknown option '--classic=1'"},
        {{"receive", "--classic"}, 2, "", "talliver_pc: TALLIVER_COM1 is none: there is no line"},
        {{"send", "--classic", "--line", "none", "X"}, 2, "", "talliver_pc: --line is none"},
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
    ExitStatus st = sender.wait_exit(kTransfer);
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
    ExitStatus st = pair.a.wait_exit(kTransfer);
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
    ExitStatus st = pair.a.wait_exit(kTransfer);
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
    ExitStatus a = pair.a.wait_exit(kTransfer), b = pair.b.wait_exit(kTransfer);
    std::string err_a = pair.a.stderr_text(), err_b = pair.b.stderr_text();
    EXPECT_TRUE(a.exited && a.code == 0) << a.describe() << err_a;
    EXPECT_TRUE(b.exited && b.code == 0) << b.describe() << err_b;
    expect_arrived(files);
    EXPECT_EQ(tree(rcv).size(), 9u) << join(tree(rcv));
    for (const auto &f : files)
        EXPECT_TRUE(has_line_with(err_b, f.first + " ", " bytes ")) << f.first << "\n" << err_b;
    EXPECT_TRUE(has_line_with(err_b, "received 9 files, 1089313 bytes")) << err_b;
    EXPECT_TRUE(summary_rate_agrees(err_b)); // its time includes the --idle wait
    EXPECT_EQ(err_b.find('\r'), std::string::npos);
    EXPECT_EQ(lines_of(err_b).size(), 10u) << err_b;
}

// A receiver whose disk takes no file beyond 200 KiB: the big file is refused (CAN on the classic
// link, the answer with its reason on the fast link), the others arrive, and both sides end with
// status 1 naming the file.
TEST_F(Scripted, AFullDiskFailsOneFileAndTheOthersArrive) {
    auto files = put_set({{"A.BIN", 2000}, {"B.BIN", 1048576}, {"C.BIN", 3000}});
    Spawn limited = scripted("/bin/sh", scratch_dir(),
                             {"-c", "trap '' XFSZ; ulimit -f 400; exec \"$0\" \"$@\"", TALLIVER_PC,
                              "receive", "--idle", "2", rcv});
    Pair pair;
    pair.start(scripted(TALLIVER_PC, snd, {"send", "*.BIN"}), limited);
    ExitStatus a = pair.a.wait_exit(kTransfer), b = pair.b.wait_exit(kTransfer);
    std::string err_a = pair.a.stderr_text(), err_b = pair.b.stderr_text();
    EXPECT_TRUE(a.exited && a.code == 1) << a.describe() << err_a;
    EXPECT_TRUE(b.exited && b.code == 1) << b.describe() << err_b;
    EXPECT_TRUE(has_line_with(err_a, "talliver_pc: B.BIN: Refused: File too large")) << err_a;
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
    ExitStatus st = station.term.wait_exit(kTransfer);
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
// nothing of the file under a real name: its data only in the hidden partial copy, for a
// resume, or nothing at all from a receiver told --no-resume.
TEST_F(Scripted, SigintMidFileLeavesNoPartialFile) {
    auto files = put_set({{"BIG.BIN", 1048576}});
    for (bool no_resume : {false, true})
        for (bool stop_receiver : {true, false}) {
            SCOPED_TRACE(std::string(stop_receiver ? "receiver stopped" : "sender stopped") +
                         (no_resume ? ", --no-resume" : ""));
            std::vector<std::string> receive = {"receive", "--idle", "1"};
            if (no_resume) receive.push_back("--no-resume");
            Relayed run(scripted(TALLIVER_PC, snd, {"send", "BIG.BIN"}),
                        scripted(TALLIVER_PC, rcv, receive), {kPaced});
            // The hidden copy has grown past the first write of the receiver.
            ASSERT_TRUE(eventually(
                [&] {
                    for (const auto &e : std::filesystem::directory_iterator(rcv))
                        if (e.is_regular_file() && e.file_size() > 10000) return true;
                    return false;
                },
                kTransfer));
            Terminal &stopped = stop_receiver ? run.two.term : run.one.term;
            Terminal &other = stop_receiver ? run.one.term : run.two.term;
            stopped.signal(SIGINT);
            ExitStatus st = stopped.wait_exit(kWait), rest = other.wait_exit(kTransfer);
            EXPECT_TRUE(st.exited && st.code == 130) << st.describe() << stopped.stderr_text();
            EXPECT_TRUE(rest.exited && rest.code == 1) << rest.describe() << other.stderr_text();
            EXPECT_EQ(tree(rcv), partial_copies(rcv));
            EXPECT_EQ(partial_copies(rcv).size(), no_resume ? 0u : 1u);
            for (const std::string &p : partial_copies(rcv)) // the next round starts afresh
                std::filesystem::remove(rcv + "/" + p);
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
        "one progress line", kTransfer));
    ExitStatus st = t.wait_exit(kTransfer);
    EXPECT_TRUE(st.exited && st.code == 0) << st.describe();
    Snapshot s = t.snapshot();
    EXPECT_NE(s.row_text(0).find("120000 bytes binary"), std::string::npos) << s.dump();
    EXPECT_EQ(s.row_text(0).find("left"), std::string::npos) << s.dump();
    EXPECT_EQ(s.row_text(1).rfind("sent 1 file, 120000 bytes", 0), 0u) << s.dump();
    EXPECT_TRUE(run.two.term.wait_exit(kTransfer).exited);
}

// A file past 4 GiB (sparse: it costs no disk) is counted in full: the sender's progress line
// has the percentage and the time left of its whole size, not of the low 32 bits of it (64 KiB,
// which the bytes would have outgrown at once). Stopped after a few MiB with Ctrl-C.
TEST_F(Scripted, ProgressOfAFilePastFourGiB) {
    const int64_t size = (int64_t(4) << 30) + 65536;
    int fd = open((snd + "/HUGE.BIN").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
    close(fd);
    Relayed run(
        scripted(TALLIVER_PC, snd, {"send", "--mode", "binary", "HUGE.BIN"}, Stream::Terminal),
        scripted(TALLIVER_PC, rcv, {"receive", "--idle", "1"}), {});
    Terminal &t = run.one.term;
    std::string row;
    ASSERT_TRUE(t.wait_until(
        [&](const Snapshot &s) {
            row = s.row_text(0);
            std::istringstream in(row);
            std::string name;
            long long bytes = 0;
            in >> name >> bytes;
            return name == "HUGE.BIN" && bytes > 4 << 20;
        },
        "the progress line past 4 MiB", kTransfer));
    EXPECT_NE(row.find("   0% "), std::string::npos) << row;
    EXPECT_NE(row.find(" left"), std::string::npos) << row;
    EXPECT_EQ(row.find("--:--"), std::string::npos) << row;
    t.signal(SIGINT);
    run.two.term.signal(SIGINT);
    EXPECT_EQ(t.wait_exit(kTransfer).code, 130);
    EXPECT_EQ(run.two.term.wait_exit(kTransfer).code, 130);
    EXPECT_EQ(join(tree(rcv)), "[]");
}

// talliver_term's send and receive, to and from talliver_pc's, over the same code.
TEST_F(Scripted, TermEditionSendsAndReceives) {
    auto files = put_set({{"ONE.BIN", 40000}, {"TWO.BIN", 5}});
    Pair pair;
    pair.start(scripted(TALLIVER_TERM, snd, {"send", "--speed", "38400", "*.BIN"}),
               scripted(TALLIVER_PC, rcv, {"receive", "--idle", "2"}));
    ExitStatus a = pair.a.wait_exit(kTransfer), b = pair.b.wait_exit(kTransfer);
    EXPECT_TRUE(a.exited && a.code == 0) << a.describe() << pair.a.stderr_text();
    EXPECT_TRUE(b.exited && b.code == 0) << b.describe() << pair.b.stderr_text();
    expect_arrived(files);
    EXPECT_EQ(lines_of(pair.a.stderr_text()).size(), 3u) << pair.a.stderr_text();
}

// ---- Nothing lost on everyday paths --------------------------------------------------------

// The receiver's summary includes its --idle wait; its rate is over the same seconds.
TEST_F(Scripted, TheSummaryRateIsTheBytesOverTheTimeItShows) {
    put_set({{"ONE.BIN", 200000}});
    Pair pair;
    pair.start(scripted(TALLIVER_PC, snd, {"send", "ONE.BIN"}),
               scripted(TALLIVER_PC, rcv, {"receive", "--idle", "2"}));
    ExitStatus a = pair.a.wait_exit(kTransfer), b = pair.b.wait_exit(kTransfer);
    EXPECT_TRUE(a.exited && a.code == 0) << a.describe() << pair.a.stderr_text();
    EXPECT_TRUE(b.exited && b.code == 0) << b.describe() << pair.b.stderr_text();
    EXPECT_TRUE(summary_rate_agrees(pair.b.stderr_text()));
}

// What each file goes under on the line, and so what a receiver keeps: a symbolic link named on
// the command line under its own name, not its target's; never two files of one batch under
// one name (a receiver compares names without case and keeps one file of a name), the second
// failing, named; the same file named again goes once.
TEST_F(Scripted, EachFileGoesUnderItsOwnNameAndNoNameTwice) {
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> files; // path, content or "->" target
        std::vector<std::string> args;
        int code;
        std::string received;                                  // the receiver's directory
        std::vector<std::pair<std::string, std::string>> kept; // a received file and its content
        std::vector<std::string> failures;                     // each the start of a failure line
        const char *summary;                                   // the start of the sender's summary
    };
    const Case cases[] = {
        {"two long names in two directories",
         {{"d1/notes_long.txt", "first\n"}, {"d2/notes_long.txt", "second\n"}},
         {"d1/notes_long.txt", "d2/notes_long.txt"},
         1,
         "[notes_long.txt]", // the host name travels beside the DOS one
         {{"notes_long.txt", "first\n"}},
         {"talliver_pc: NOTES_~1.TXT: "},
         "sent 1 file,"},
        {"one 8.3 name in two cases",
         {{"a/NOTES.TXT", "upper\n"}, {"b/notes.txt", "lower\n"}},
         {"a/NOTES.TXT", "b/notes.txt"},
         1,
         "[notes.txt]",
         {{"notes.txt", "upper\n"}},
         {"talliver_pc: NOTES.TXT: "},
         "sent 1 file,"},
        {"the same file named three times",
         {{"ONE.TXT", "once\n"}},
         {"ONE.TXT", "ONE.TXT", "*.TXT"},
         0,
         "[one.txt]",
         {{"one.txt", "once\n"}},
         {},
         "sent 1 file,"},
        {"a symbolic link beside its target",
         {{"target_long_name.txt", "target\n"}, {"link.txt", "->target_long_name.txt"}},
         {"link.txt"},
         0,
         "[link.txt]",
         {{"link.txt", "target\n"}},
         {},
         "sent 1 file,"},
        {"a symbolic link to a file elsewhere",
         {{"data/real.txt", "real\n"}, {"sub/mine.txt", "->../data/real.txt"}},
         {"sub/mine.txt"},
         0,
         "[mine.txt]",
         {{"mine.txt", "real\n"}},
         {},
         "sent 1 file,"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string from = base.make_dir("FROM" + std::to_string(n));
        std::string to = base.make_dir("TO" + std::to_string(n++));
        for (const auto &[path, content] : c.files) {
            std::filesystem::create_directories(
                std::filesystem::path(from + "/" + path).parent_path());
            if (content.rfind("->", 0) == 0)
                std::filesystem::create_symlink(content.substr(2), from + "/" + path);
            else
                put_file(from + "/" + path, content, kStamp);
        }
        std::vector<std::string> args = {"send"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Pair pair;
        pair.start(scripted(TALLIVER_PC, from, args),
                   scripted(TALLIVER_PC, scratch_dir(), {"receive", "--idle", "1", to}));
        ExitStatus a = pair.a.wait_exit(kTransfer), b = pair.b.wait_exit(kTransfer);
        std::string err = pair.a.stderr_text();
        EXPECT_TRUE(a.exited && a.code == c.code) << a.describe() << err;
        EXPECT_TRUE(b.exited && b.code == 0) << b.describe() << pair.b.stderr_text();
        EXPECT_EQ(join(tree(to)), c.received);
        for (const auto &[name, content] : c.kept)
            EXPECT_TRUE(same_bytes(read_host_file(to + "/" + name), content)) << name;
        std::vector<std::string> failed = failure_lines(err);
        EXPECT_EQ(failed.size(), c.failures.size()) << err;
        for (size_t i = 0; i < failed.size() && i < c.failures.size(); i++) {
            EXPECT_EQ(failed[i].rfind(c.failures[i], 0), 0u) << failed[i];
            // The line names the file left out, and the one that went under its name.
            std::string second = c.files[1].first, first = c.files[0].first;
            EXPECT_NE(failed[i].find(second + ": another file of this batch"), std::string::npos)
                << failed[i];
            EXPECT_NE(failed[i].find(first + ", went under this name"), std::string::npos)
                << failed[i];
        }
        EXPECT_TRUE(has_line_with(err, c.summary)) << err;
    }
}

// A line that babbles once the other side has answered (never a SYN, never a good packet): the
// run ends --timeout after the last packet that got through, sending or receiving, with the
// file in progress failed, named, and nothing partial kept.
TEST_F(Scripted, ABabblingLineEndsTheRunAfterTheTimeout) {
    auto files = put_set({{"BIG.BIN", 100000}});
    for (bool sending : {true, false}) {
        SCOPED_TRACE(sending ? "send" : "receive");
        Pc station;
        auto start = Clock::now();
        std::unique_ptr<Receiver> receiver;
        std::unique_ptr<Babble> babble;
        if (sending) {
            station.start(scripted_on(station, snd, {"send", "--timeout", "1", "BIG.BIN"}));
            // The name, the four words and one data packet, then babble.
            receiver = std::make_unique<Receiver>(station.line(), Receiver::Options{ACK, 6});
        } else {
            station.start(scripted_on(station, rcv, {"receive", "--timeout", "1"}));
            Peer peer(station.line());
            EXPECT_EQ(peer.exchange(0, 0, std::string("BIG.BIN") + '\0'), ACK);
            const uint16_t words[4] = {1, 100000 >> 8, 0, 0};
            for (uint8_t i = 0; i < 4; i++)
                EXPECT_EQ(peer.exchange(1, uint8_t(1 + i), Peer::word(words[i])), ACK);
            EXPECT_EQ(peer.exchange(2, 5, files[0].second.substr(0, 128)), ACK);
            babble = std::make_unique<Babble>(station.line());
        }
        ExitStatus st = station.term.wait_exit(15s);
        auto took = std::chrono::duration_cast<Millis>(Clock::now() - start);
        std::string err = station.term.stderr_text();
        EXPECT_TRUE(st.exited && st.code == 1) << st.describe() << err;
        EXPECT_LT(took, 8s);
        EXPECT_TRUE(has_line_with(err, "talliver_pc: BIG.BIN: stopped")) << err;
        EXPECT_TRUE(has_line_with(err, "talliver_pc: no packet accepted for 1 s (--timeout)"))
            << err;
        EXPECT_EQ(join(tree(rcv)), "[]");
    }
}

// Every file that fails is named with its reason, and the status is 1: a NAME that is no file
// to send (it fails at home, asking nobody, so it is not "no other side answered" even with
// nobody there), and a receiver that refuses or cancels everything, which is there.
TEST_F(Scripted, EveryFileThatFailsIsNamedWithItsReason) {
    put_set({{"GOOD.BIN", 3000}, {"OTHER.BIN", 10}});
    ASSERT_EQ(mkfifo((snd + "/FIFO").c_str(), 0600), 0);
    std::filesystem::create_directory(snd + "/DIR");
    put_file(snd + "/.hidden", "hidden\n", kStamp);
    constexpr int kNobody = -1;
    struct Case {
        const char *what;
        std::vector<std::string> args;
        int answer; // the receiver's answer to every packet, or nobody on the line
        std::vector<std::string> failures; // the start of each failure line, in order
        std::vector<std::string> taken;    // the names the receiver took
    };
    const Case cases[] = {
        {"a missing file",
         {"NOSUCH.BIN", "GOOD.BIN"},
         ACK,
         {"talliver_pc: NOSUCH.BIN: no such file"},
         {"GOOD.BIN"}},
        {"a FIFO",
         {"FIFO", "GOOD.BIN"},
         ACK,
         {"talliver_pc: FIFO: not a regular file"},
         {"GOOD.BIN"}},
        {"a directory",
         {"DIR", "GOOD.BIN"},
         ACK,
         {"talliver_pc: DIR: a directory, not a file"},
         {"GOOD.BIN"}},
        {"a hidden file",
         {".hidden", "GOOD.BIN"},
         ACK,
         {"talliver_pc: .hidden: a hidden file"},
         {"GOOD.BIN"}},
        {"a DOS name of a directory",
         {dos_path(snd) + "\\DIR", "GOOD.BIN"},
         ACK,
         {"talliver_pc: " + dos_path(snd) + "\\DIR: a directory, not a file"},
         {"GOOD.BIN"}},
        {"a missing file alone, nobody on the line",
         {"NOSUCH.BIN"},
         kNobody,
         {"talliver_pc: NOSUCH.BIN: no such file"},
         {}},
        {"a receiver that refuses every packet",
         {"GOOD.BIN", "OTHER.BIN"},
         NAK,
         {"talliver_pc: GOOD.BIN: the receiver did not take it",
          "talliver_pc: OTHER.BIN: the receiver did not take it"},
         {}},
        {"a receiver that cancels every file",
         {"GOOD.BIN", "OTHER.BIN"},
         CAN,
         {"talliver_pc: GOOD.BIN: cancelled by the receiver",
          "talliver_pc: OTHER.BIN: cancelled by the receiver"},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"send", "--timeout", "5"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Pc station;
        station.start(scripted_on(station, snd, args));
        std::unique_ptr<Receiver> receiver;
        if (c.answer != kNobody)
            receiver = std::make_unique<Receiver>(station.line(),
                                                  Receiver::Options{uint8_t(c.answer), -1});
        ExitStatus st = station.term.wait_exit(kTransfer);
        std::string err = station.term.stderr_text();
        EXPECT_TRUE(st.exited && st.code == 1) << st.describe() << err;
        std::vector<std::string> failed = failure_lines(err);
        EXPECT_EQ(failed.size(), c.failures.size()) << err;
        for (size_t i = 0; i < failed.size() && i < c.failures.size(); i++)
            EXPECT_EQ(failed[i].rfind(c.failures[i], 0), 0u) << failed[i];
        if (receiver) {
            EXPECT_EQ(join(receiver->names()), join(c.taken));
        }
    }
}

// The count of NAMEs on a command line: 16 bits once, so that 32,768 names sent none and 65,537
// sent one. Real files stand first and just past each wrap; the names between match nothing
// and fail at once, each named, so the run takes a second, not the minutes that 65,537 real
// files would take.
TEST_F(Scripted, EveryNameOfALongCommandLineIsSent) {
    auto files = put_set({{"A.BIN", 100}, {"B.BIN", 200}, {"C.BIN", 300}});
    const size_t kReal[] = {0, 32767, 65536}; // where A, B and C stand
    for (size_t count : {size_t(32768), size_t(65537)}) {
        SCOPED_TRACE(std::to_string(count) + " names");
        std::string to = base.make_dir("TO" + std::to_string(count));
        std::vector<std::string> args = {"send", "--quiet"};
        size_t real = 0;
        for (size_t i = 0; i < count; i++) {
            if (real < 3 && i == kReal[real])
                args.push_back(files[real++].first);
            else
                args.push_back("N" + std::to_string(i));
        }
        Pair pair;
        pair.start(scripted(TALLIVER_PC, snd, args),
                   scripted(TALLIVER_PC, scratch_dir(),
                            {"receive", "--idle", "1", "--timeout", "10", to}));
        ExitStatus a = pair.a.wait_exit(kTransfer), b = pair.b.wait_exit(kTransfer);
        std::string err = pair.a.stderr_text();
        EXPECT_TRUE(a.exited && a.code == 1) << a.describe() << err.substr(0, 2000);
        EXPECT_TRUE(b.exited && b.code == 0) << b.describe() << pair.b.stderr_text();
        std::string want;
        for (size_t i = 0; i < real; i++)
            want += (i ? ", " : "") + to_lower(files[i].first);
        EXPECT_EQ(join(tree(to)), "[" + want + "]");
        for (size_t i = 0; i < real; i++)
            EXPECT_TRUE(
                same_bytes(read_host_file(to + "/" + to_lower(files[i].first)), files[i].second));
        std::vector<std::string> failed = failure_lines(err);
        EXPECT_EQ(failed.size(), count - real);
        EXPECT_TRUE(
            has_line_with(err, "talliver_pc: N" + std::to_string(count - 2) + ": no such file"));
    }
}

// The receiver's line for the file in progress: with a size its sender announced, the percentage
// and the time left; with a size word that has run out (8 MiB and more, where the receiver reads
// the word of 256-byte units as negative), bytes and rate alone, not 99% and --:-- from the
// start.
TEST_F(Scripted, ReceiveProgressLineWithAndWithoutASize) {
    struct Case {
        uint16_t units;
        bool percent;
    };
    for (const Case &c : {Case{0x8001, false}, Case{0x0010, true}}) {
        SCOPED_TRACE(c.units);
        Pc station;
        station.start(scripted_on(station, rcv, {"receive", "--idle", "1"}, Stream::Terminal));
        Peer peer(station.line());
        // Text, whose length a receiver does not hold against the size word (line ends change it).
        std::string data;
        for (int i = 0; data.size() < 2048; i++)
            data += i % 64 == 63 ? '\n' : char('a' + i % 26);
        EXPECT_EQ(peer.exchange(0, 0, std::string("BIG.BIN") + '\0'), ACK);
        const uint16_t words[4] = {0, c.units, 0, 0};
        for (uint8_t i = 0; i < 4; i++)
            EXPECT_EQ(peer.exchange(1, uint8_t(1 + i), Peer::word(words[i])), ACK);
        for (uint8_t i = 0; i < 16; i++)
            EXPECT_EQ(peer.exchange(2, uint8_t(5 + i), data.substr(i * 128, 128)), ACK);
        EXPECT_TRUE(station.term.wait_until(
            [&](const Snapshot &s) {
                std::string row = s.row_text(0);
                bool percent =
                    row.find('%') != std::string::npos && row.find(" left") != std::string::npos;
                bool bare =
                    row.find('%') == std::string::npos && row.find("left") == std::string::npos;
                return row.rfind("BIG.BIN", 0) == 0 && row.find(" bytes/s") != std::string::npos &&
                       (c.percent ? percent : bare);
            },
            c.percent ? "a progress line with a percentage" : "a progress line without one"));
        EXPECT_EQ(peer.exchange(3, 21, ""), ACK);
        ExitStatus st = station.term.wait_exit(kTransfer);
        EXPECT_TRUE(st.exited && st.code == 0) << st.describe() << station.term.snapshot().dump();
        EXPECT_TRUE(same_bytes(read_host_file(rcv + "/big.bin"), data));
    }
}

// A file that its sender starts again after a failed attempt is one file to the receiver,
// failed only when it was not kept in the end.
TEST_F(Scripted, AFileReceivedAgainAfterAFailedAttemptCountsOnce) {
    struct Attempt {
        const char *name;
        bool completes; // ends with the end packet, else with an abort
    };
    struct Case {
        const char *what;
        std::vector<Attempt> attempts;
        int code;
        std::vector<std::string> failures; // the failure lines, in full
        const char *summary;               // the start of the summary line
    };
    const Case cases[] = {
        {"aborted, then kept", {{"A.BIN", false}, {"A.BIN", true}}, 0, {}, "received 1 file, "},
        {"aborted, then another file",
         {{"A.BIN", false}, {"B.BIN", true}},
         1,
         {"talliver_pc: A.BIN: aborted by the sender"},
         "received 1 file, "},
        {"aborted twice",
         {{"A.BIN", false}, {"A.BIN", false}},
         1,
         {"talliver_pc: A.BIN: aborted by the sender"},
         "received 0 files, "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string to = base.make_dir(std::string("TO") + std::to_string(&c - cases));
        Pc station;
        station.start(scripted_on(station, to, {"receive", "--idle", "1"}));
        Peer peer(station.line());
        const std::string data = "some data\x80";
        for (const Attempt &a : c.attempts) {
            EXPECT_EQ(peer.exchange(0, 0, std::string(a.name) + '\0'), ACK);
            const uint16_t words[4] = {1, 0, 0, 0};
            for (uint8_t i = 0; i < 4; i++)
                EXPECT_EQ(peer.exchange(1, uint8_t(1 + i), Peer::word(words[i])), ACK);
            EXPECT_EQ(peer.exchange(2, 5, data), ACK);
            EXPECT_EQ(peer.exchange(a.completes ? 3 : 8, 6, ""), ACK);
        }
        ExitStatus st = station.term.wait_exit(kTransfer);
        std::string err = station.term.stderr_text();
        EXPECT_TRUE(st.exited && st.code == c.code) << st.describe() << err;
        EXPECT_EQ(join(failure_lines(err)), join(c.failures)) << err;
        EXPECT_TRUE(has_line_with(err, c.summary)) << err;
    }
}

} // namespace
} // namespace e2e::xfer
