// A `dosbox:` line whose peer floods it with DOSBox's line-state bytes (0xFF and a state, over
// and over, with never a data byte between): the program goes on reading them, and its keys, its
// signals and `--timeout` still act. The test stands in for DOSBox's null-modem end: a TCP
// listener on the loopback address that the program connects to, a thread that writes state
// bytes as fast as the socket takes them and throws away what the program sends.
#include "tests/e2e/xfer_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <csignal>

namespace e2e::xfer {
namespace {

// How long an effect may take to show under the flood. The program acts within about half a
// second, as on a quiet line (it looks at keys and signals between its waits for a byte, each
// 65,535 status reads of 8 us). The bound is generous for a loaded CI machine, where the test's
// own thread writes the flood beside it, and far below what a frozen program gives: it never
// acts at all.
constexpr Millis kActs = 5s;

// DOSBox's null-modem end, flooding: from the connection on, state bytes and nothing else.
class FloodingDosbox {
  public:
    FloodingDosbox() {
        listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
            listen(listen_fd_, 4) != 0 ||
            getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            std::abort();
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~FloodingDosbox() {
        stop_ = true;
        thread_.join();
        close(listen_fd_);
    }
    std::string line() const { return "dosbox:127.0.0.1:" + std::to_string(port_); }
    uint64_t flooded() const { return sent_; } // bytes of state written so far
    bool heard_syn() const { return syn_; }    // the program sent SYN: a receiver at work

    // Until the flood is well under way: more state bytes written than the sockets' buffers
    // hold, with the program taking them in.
    testing::AssertionResult wait_flooding() {
        if (eventually([&] { return sent_ >= (1u << 20); }, kWait))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the program took only " << sent_ << " bytes";
    }

  private:
    void run() {
        int conn = -1;
        std::string state;
        for (int i = 0; i < 32768; i++)
            state += i % 2 ? "\xFF\x01" : "\xFF\x03"; // its RTS goes up and down, DTR stays up
        char sink[4096];
        while (!stop_) {
            if (conn < 0) {
                pollfd p{listen_fd_, POLLIN, 0};
                if (poll(&p, 1, 20) == 1)
                    conn = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                continue;
            }
            pollfd p{conn, POLLIN | POLLOUT, 0};
            if (poll(&p, 1, 20) != 1) continue;
            if (p.revents & POLLIN) {
                ssize_t n = read(conn, sink, sizeof sink);
                if (n <= 0) { // the program left: wait for its next connection
                    close(conn);
                    conn = -1;
                    continue;
                }
                for (ssize_t i = 0; i < n; i++) // its state bytes are 0 to 7 after 0xFF
                    if (sink[i] == 0x16) syn_ = true;
            }
            if (p.revents & POLLOUT) {
                ssize_t n = send(conn, state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) sent_ += uint64_t(n);
            }
            if (p.revents & (POLLERR | POLLHUP)) {
                close(conn);
                conn = -1;
            }
        }
        if (conn >= 0) close(conn);
    }

    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sent_{0};
    std::atomic<bool> syn_{false};
    std::thread thread_;
};

Spawn scripted_in(const std::string &cwd, std::vector<std::string> args) {
    Spawn s{TALLIVER_PC};
    s.cwd = cwd;
    s.args = std::move(args);
    s.env = {"TALLIVER_COM1=none"};
    s.in = Stream::DevNull;
    s.out = Stream::Pipe;
    s.err = Stream::Pipe;
    return s;
}

Millis since(Clock::time_point t) {
    return std::chrono::duration_cast<Millis>(Clock::now() - t);
}

// `send` and `receive` under the flood: each ends as it would on a quiet line, with its status,
// once its --timeout has passed or its signal has come.
TEST(DosboxFlood, ScriptedRunsStillEndOnTimeoutAndSignals) {
    TempDir dir("/tmp", "DF");
    put_file(dir.path() + "/A.BIN", std::string(1, '\x80') + "abc", 1500000000);
    struct Case {
        const char *what;
        std::vector<std::string> args; // after the line's options
        int signal;                    // sent once the flood is under way; 0: none
        int code;
    };
    const Case cases[] = {
        {"receive --timeout", {"receive", "--timeout", "1"}, 0, 3},
        {"send --timeout", {"send", "--verbose", "--timeout", "1", "A.BIN"}, 0, 3},
        {"receive, SIGINT", {"receive"}, SIGINT, 130},
        {"receive, SIGTERM", {"receive"}, SIGTERM, 143},
        {"send, SIGINT", {"send", "--verbose", "--timeout", "0", "A.BIN"}, SIGINT, 130},
        {"send, SIGHUP", {"send", "--verbose", "--timeout", "0", "A.BIN"}, SIGHUP, 129},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FloodingDosbox dosbox;
        std::vector<std::string> args = {c.args[0], "--line", dosbox.line()};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        Terminal t;
        auto started = Clock::now();
        t.start(scripted_in(dir.path(), args));
        ASSERT_TRUE(dosbox.wait_flooding());
        // The run is under way (its signal handlers are in place): a receiver has asked for a
        // packet, a sender has begun its file. The sockets take the flood before that already.
        bool sending = c.args[0] == "send";
        ASSERT_TRUE(eventually([&] {
            return sending ? t.stderr_text().find("A.BIN: sending") != std::string::npos
                           : dosbox.heard_syn();
        })) << "the run never began under the flood "
            << t.stderr_text();
        auto acted = Clock::now();
        if (c.signal) t.signal(c.signal);
        // --timeout 1 counts from the start of the run: it is due a second after the start.
        Millis bound = kActs + (c.signal ? 0ms : std::max<Millis>(0ms, 1s - since(started)));
        ExitStatus st = t.wait_exit(bound);
        Millis took = since(acted);
        EXPECT_TRUE(st.ended) << "still running " << took.count() << " ms after the "
                              << (c.signal ? "signal" : "flood began") << ", " << dosbox.flooded()
                              << " bytes of state later";
        EXPECT_TRUE(st.exited && st.code == c.code) << st.describe() << t.stderr_text();
        if (c.code == 3) {
            EXPECT_NE(t.stderr_text().find("no other side answered"), std::string::npos)
                << t.stderr_text();
        }
    }
    EXPECT_EQ(join(tree(dir.path())), "[A.BIN]"); // nothing received, nothing left behind
}

// The full-screen program in R under the flood: a key still stops it, and the menu comes back.
TEST(DosboxFlood, KeyStillStopsTheReceiver) {
    TempDir dir("/tmp", "DF");
    FloodingDosbox dosbox;
    Terminal t;
    Spawn s{TALLIVER_PC};
    s.cwd = dir.path();
    s.env = {"TALLIVER_COM1=" + dosbox.line()};
    t.start(s);
    ASSERT_TRUE(start_receiving(t));
    ASSERT_TRUE(dosbox.wait_flooding());
    auto pressed = Clock::now();
    t.send("x");
    EXPECT_TRUE(wait_at_menu(t, kActs)) << since(pressed).count() << " ms after the key";
    t.send("Q");
    ExitStatus st = t.wait_exit(kActs);
    EXPECT_TRUE(st.exited && st.code == 0) << st.describe();
}

} // namespace
} // namespace e2e::xfer
