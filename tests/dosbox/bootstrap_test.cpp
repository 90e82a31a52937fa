// talliver_pc bootstrap against DOSBox over its null-modem port: from a drive C: with nothing of
// ours on it, a COPY typed into DOSBox's shell receives TBOOT.COM while the user takes his
// time, TBOOT receives TALLIVER.COM byte for byte, and that program then receives a file from
// the Linux program. A byte flipped on the line during the second stage is caught by the CRC
// and reported on both sides.
#include "tests/dosbox/dosbox_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace {

using dosbox::read_file;
using dosbox::Session;
using namespace std::chrono_literals;

const std::string dos_dir = TALLIVER_DOS_DIR;

bool at_menu(const e2e::Snapshot &s) {
    return s.has_text_at("Press:", 6, 22) && s.has_text_at("Q -- Quit", 13, 25);
}

bool dos_prompt(const e2e::Snapshot &s) {
    return s.contains("C:\\>");
}

// A TCP relay between the bootstrap (which connects to it) and DOSBox's port that flips one
// byte going to DOS: the byte `flip_at` counted from the first byte after TBOOT's hello.
class FlippingRelay {
  public:
    FlippingRelay(int dosbox_port, size_t flip_at) : target_(dosbox_port), flip_at_(flip_at) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            listen(listen_, 1) == 0 &&
            getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    ~FlippingRelay() {
        stop_ = true;
        thread_.join();
        close(listen_);
    }
    int port() const { return port_; }
    bool flipped() const { return flipped_; }

  private:
    void loop() {
        int linux_fd = -1, dos_fd = -1;
        std::string from_dos;
        size_t counted = 0;
        bool counting = false;
        while (!stop_) {
            pollfd p[2] = {{linux_fd < 0 ? listen_ : linux_fd, POLLIN, 0}, {dos_fd, POLLIN, 0}};
            if (poll(p, dos_fd < 0 ? 1 : 2, 50) <= 0) continue;
            if (linux_fd < 0) {
                linux_fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                dos_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(uint16_t(target_));
                if (connect(dos_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) break;
                continue;
            }
            char buf[4096];
            if (p[0].revents) { // Linux -> DOS
                ssize_t n = read(linux_fd, buf, sizeof buf);
                if (n <= 0) break;
                for (ssize_t i = 0; i < n && counting; i++)
                    if (counted++ == flip_at_) {
                        buf[i] ^= 0x10;
                        flipped_ = true;
                    }
                if (write(dos_fd, buf, size_t(n)) != n) break;
            }
            if (p[1].revents) { // DOS -> Linux
                ssize_t n = read(dos_fd, buf, sizeof buf);
                if (n <= 0) break;
                from_dos.append(buf, size_t(n));
                counting = counting || from_dos.find("TBOOT1\r") != std::string::npos;
                if (write(linux_fd, buf, size_t(n)) != n) break;
            }
        }
        if (linux_fd >= 0) close(linux_fd);
        if (dos_fd >= 0) close(dos_fd);
    }

    int listen_ = -1, port_ = 0, target_;
    size_t flip_at_;
    std::atomic<bool> stop_{false}, flipped_{false};
    std::thread thread_;
};

class Bootstrap : public testing::Test {
  protected:
    void SetUp() override {
        if (std::string m = dosbox::missing_tools(true); !m.empty())
            CANNOT_RUN("not installed: " + m + " (bash scripts/deps.sh)");
        port = dosbox::free_tcp_port();
        ASSERT_GT(port, 0);
    }

    void start_dos(const std::string &nullmodem = "transparent:1") {
        dosbox::Options o;
        o.drive_c = drive.path();
        o.serial_port = port;
        o.nullmodem = nullmodem;
        o.stay = true;
        dos = std::make_unique<Session>(o);
        ASSERT_TRUE(dos->started());
        ASSERT_TRUE(dos->wait_screen(dos_prompt, "DOSBox's prompt"));
    }

    void start_bootstrap(const std::string &line) {
        e2e::Spawn spawn{TALLIVER_PC};
        spawn.args = {"bootstrap", "--line", line};
        spawn.cwd = linux_dir.path();
        linux.start(spawn);
    }

    void walk();
    void transfer_after(const std::string &line);

    e2e::TempDir drive, linux_dir;
    int port = 0;
    std::unique_ptr<Session> dos;
    e2e::Terminal linux{25, 100};
};

// The whole walk of a user at a bare DOS PC, who waits several seconds between the steps;
// DOSBox and the bootstrap run.
void Bootstrap::walk() {
    ASSERT_TRUE(linux.wait_text_anywhere("COPY COM1 TBOOT.COM", 10s));
    ASSERT_TRUE(linux.wait_text_anywhere("press Enter here", 10s));
    std::this_thread::sleep_for(3s);
    dos->type("copy com1 tboot.com");
    dos->keys({"Return"});
    std::this_thread::sleep_for(6s); // the COPY waits on the busy line meanwhile
    linux.send(e2e::key::Enter);
    ASSERT_TRUE(linux.wait_text_anywhere("Waiting for TBOOT...", 30s));
    ASSERT_TRUE(dos->wait_screen([](const e2e::Snapshot &s) { return s.contains("copied"); },
                                 "the COPY's end", 30s));
    std::string tboot = read_file(drive.path() + "/TBOOT.COM");
    EXPECT_GT(tboot.size(), size_t(3000));
    std::this_thread::sleep_for(5s);
    dos->type("tboot");
    dos->keys({"Return"});
    ASSERT_TRUE(linux.wait_text_anywhere("Done: the DOS PC has TALLIVER.COM", 120s));
    e2e::ExitStatus st = linux.wait_exit(10s);
    EXPECT_TRUE(st.exited && st.code == 0) << st.describe();
    ASSERT_TRUE(dos->wait_screen(
        [](const e2e::Snapshot &s) {
            return s.contains("TBOOT: TALLIVER.COM received and checked") && dos_prompt(s);
        },
        "TBOOT's success"));
    ASSERT_EQ(read_file(drive.path() + "/TALLIVER.COM"), read_file(dos_dir + "/TALLIVER.COM"));
    EXPECT_FALSE(std::filesystem::exists(drive.path() + "/TBOOT.TMP"));
}

// The program that arrived works: it receives a file from the Linux program on `line`.
void Bootstrap::transfer_after(const std::string &line) {
    dos->type("talliver");
    dos->keys({"Return"});
    ASSERT_TRUE(dos->wait_screen(at_menu, "TALLIVER's main menu"));
    std::string data;
    for (int i = 0; i < 3000; i++)
        data += char(i * 7 + i / 256);
    std::ofstream(linux_dir.path() + "/after.bin", std::ios::binary) << data;
    e2e::Terminal sender;
    e2e::Spawn spawn{TALLIVER_PC};
    spawn.cwd = linux_dir.path();
    spawn.env = {"TALLIVER_COM1=" + line, "TZ=UTC0"};
    sender.start(spawn);
    ASSERT_TRUE(sender.wait_until(at_menu, "the Linux main menu"));
    dos->keys({"r"});
    ASSERT_TRUE(dos->wait_text("Waiting for File...", 22, 31));
    sender.send("s");
    ASSERT_TRUE(sender.wait_text("Enter name of file(s) to SEND:", 6, 12));
    sender.send(std::string("after.bin") + e2e::key::Enter);
    ASSERT_TRUE(sender.wait_until(at_menu, "the Linux menu after sending", dosbox::kDosTransfer));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(read_file(drive.path() + "/AFTER.BIN"), data);
    dos->keys({"Escape"});
    ASSERT_TRUE(dos->wait_screen(at_menu, "the DOS menu after receiving"));
    dos->keys({"q"});
    sender.send("q");
    EXPECT_TRUE(sender.wait_exit().exited);
}

// DOSBox with transparent:1 and a plain tcp: line.
TEST_F(Bootstrap, FromBareDosToAWorkingTransfer) {
    start_dos();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(std::filesystem::is_empty(drive.path()));
    const std::string line = "tcp:127.0.0.1:" + std::to_string(port);
    start_bootstrap(line);
    walk();
    if (HasFatalFailure()) return;
    transfer_after(line);
}

// The DOSBox set-up docs/DOS.md recommends for the program, DOSBox's framing with txdelay:0
// and a dosbox: line, serves the bootstrap as well (the dosbox: line raises the DOS side's
// DSR, which the COPY needs), and the program after it on the same line.
TEST_F(Bootstrap, FromBareDosOnTheRecommendedDosboxLine) {
    start_dos("txdelay:0");
    if (HasFatalFailure()) return;
    const std::string line = "dosbox:127.0.0.1:" + std::to_string(port);
    start_bootstrap(line);
    walk();
    if (HasFatalFailure()) return;
    transfer_after(line);
}

// DOSBox calling a dosbox-listen: line on 127.0.0.1, the set-up that opens no port to the
// network: the bootstrap listens first, DOSBox connects at its start.
TEST_F(Bootstrap, FromBareDosWithDosboxCallingTheBootstrap) {
    start_bootstrap("dosbox-listen:127.0.0.1:" + std::to_string(port));
    start_dos("server:127.0.0.1 txdelay:0");
    if (HasFatalFailure()) return;
    walk();
}

// TBOOT.COM is on C: already (the run above puts it there); a byte of the second block is
// flipped on its way: both sides say so, and no file is left on the DOS side.
TEST_F(Bootstrap, DamagedBlockIsCaughtAndReportedOnBothSides) {
    std::filesystem::copy_file(dos_dir + "/TBOOT.COM", drive.path() + "/TBOOT.COM");
    start_dos();
    if (HasFatalFailure()) return;
    FlippingRelay relay(port, 21 + 514 + 100); // header, block 1, into block 2
    ASSERT_GT(relay.port(), 0);
    dos->type("tboot");
    dos->keys({"Return"});
    ASSERT_TRUE(dos->wait_screen([](const e2e::Snapshot &s) { return s.contains("waiting on"); },
                                 "TBOOT waiting"));
    start_bootstrap("tcp:127.0.0.1:" + std::to_string(relay.port()));
    ASSERT_TRUE(linux.wait_text_anywhere("TBOOT is already waiting", 30s));
    ASSERT_TRUE(linux.wait_text_anywhere("Checksum failure: block 2", 60s));
    e2e::ExitStatus st = linux.wait_exit(10s);
    EXPECT_TRUE(st.exited && st.code == 1) << st.describe();
    EXPECT_TRUE(relay.flipped());
    ASSERT_TRUE(dos->wait_screen(
        [](const e2e::Snapshot &s) {
            return s.contains("checksum failure in block 2") &&
                   s.contains("partial file was deleted");
        },
        "TBOOT's report"));
    EXPECT_FALSE(std::filesystem::exists(drive.path() + "/TALLIVER.COM"));
    EXPECT_FALSE(std::filesystem::exists(drive.path() + "/TBOOT.TMP"));
}

} // namespace
