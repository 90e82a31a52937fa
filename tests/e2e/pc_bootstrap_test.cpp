// `talliver_pc bootstrap`, the real binary, against a scripted TBOOT on the other end of its
// line: success only when the "good file" answer comes after the last block, whatever the DOS
// side says before; and --file values that are no file to send, each refused at once with one
// line on standard error and status 2, with nothing sent on the line.
#include "tests/e2e/common.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace e2e {
namespace {

// The protocol as TBOOT speaks it (programs/bootstrap/tboot/tboot.S), written again here so the
// test does not take the program's word for it.
const char kHello[] = "TBOOT1\r";
constexpr size_t kBlock = 512;

uint16_t crc16(const uint8_t *p, size_t n) { // CRC-16/CCITT: polynomial 1021h, start FFFFh
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; i++) {
        crc = uint16_t(crc ^ (p[i] << 8));
        for (int b = 0; b < 8; b++)
            crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

bool get(int fd, uint8_t &b, int ms = 3000) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1 && read(fd, &b, 1) == 1;
}

void put(int fd, char c) {
    if (c && write(fd, &c, 1) != 1) ADD_FAILURE() << "the line took no answer";
}

// The DOS side: TBOOT waiting already (so no first stage is sent), then the header and the
// blocks, each checked, answered by `answers` (index 0: the header; i: block i; past its end:
// K, then G after the last block as TBOOT answers). A 0 answer ends the script there.
struct Seen {
    std::string name, data, error;
    size_t length = 0, blocks = 0;
};

void tboot(int fd, const std::string &answers, Seen &seen) {
    if (write(fd, kHello, std::strlen(kHello)) < 0) return;
    uint8_t b, prev = 0;
    while (get(fd, b) && !(prev == 'T' && b == 'L')) // filler until the header
        prev = b;
    std::vector<uint8_t> h = {'T', 'L'};
    while (h.size() < 21 && get(fd, b))
        h.push_back(b);
    if (h.size() < 21 || (h[19] | h[20] << 8) != crc16(h.data(), 19)) {
        seen.error = "bad header";
        return;
    }
    seen.name = reinterpret_cast<const char *>(h.data() + 2);
    seen.length = size_t(h[15] | h[16] << 8 | h[17] << 16 | uint32_t(h[18]) << 24);
    size_t total = (seen.length + kBlock - 1) / kBlock;
    auto answer = [&](size_t step) {
        if (step < answers.size()) return answers[step];
        return step == 0 || step < total ? 'K' : 'G';
    };
    char a = answer(0);
    put(fd, a);
    if (a != 'K') return;
    if (total == 0) return put(fd, answer(1));
    for (size_t step = 1; step <= total; step++) {
        size_t n = std::min(kBlock, seen.length - seen.data.size());
        std::string d;
        while (d.size() < n + 2 && get(fd, b))
            d += char(b);
        if (d.size() < n + 2 || (uint8_t(d[n]) | uint8_t(d[n + 1]) << 8) !=
                                    crc16(reinterpret_cast<const uint8_t *>(d.data()), n)) {
            seen.error = "bad block " + std::to_string(step);
            return;
        }
        seen.data += d.substr(0, n);
        seen.blocks = step;
        a = answer(step);
        put(fd, a);
        if (a != 'K') return;
    }
}

class BootstrapCmd : public testing::Test {
  protected:
    // Starts the bootstrap on a fresh line whose other end is line_end: the user's terminal on
    // standard input (no Enter is typed: TBOOT waits already), its output on pipes.
    void start(Terminal &t, const std::string &file) {
        if (line_end >= 0) close(line_end);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        line_end = pair[0];
        Spawn s{TALLIVER_PC};
        s.cwd = dir.path();
        s.args = {"bootstrap", "--line", "fd:" + std::to_string(pair[1]), "--file", file};
        s.keep_fds = {pair[1]};
        s.out = s.err = Stream::Pipe;
        t.start(s);
        close(pair[1]);
    }
    void TearDown() override {
        if (line_end >= 0) close(line_end);
    }

    // This build has the first stage (it needs clang and ld.lld for 16-bit DOS code).
    bool has_stage() {
        Terminal t;
        Spawn s{TALLIVER_PC};
        s.args = {"bootstrap", "--line", "none", "--file", "/"};
        s.out = s.err = Stream::Pipe;
        t.start(s);
        t.wait_exit();
        return t.stderr_text().find("has no first stage") == std::string::npos;
    }

    TempDir dir;
    int line_end = -1;
};

std::string file_of(size_t size) {
    std::string s;
    for (size_t i = 0; i < size; i++)
        s += char(i * 31 + i / 300);
    return s;
}

// What the DOS side answers, and what the run must then say and return. "G" after the header
// or within the file is no complete file: status 1 and the words saying so.
TEST_F(BootstrapCmd, GoodFileCountsOnlyAfterTheLastBlock) {
    if (!has_stage()) CANNOT_RUN("this build has no first stage (no clang and ld.lld)");
    struct Case {
        const char *what;
        size_t size;
        std::string answers; // see tboot(); "" answers as TBOOT does
        int status;
        const char *words; // in standard output
        size_t blocks;     // the DOS side received this many blocks
    } cases[] = {
        {"as TBOOT answers, 10 blocks", 5000, "", 0, "Done: the DOS PC has BOOT.COM", 10},
        {"the largest file, 65535 bytes", 65535, "", 0, "Done: the DOS PC has BOOT.COM", 128},
        {"an empty file: K, then G", 0, "", 0, "Done: the DOS PC has BOOT.COM", 0},
        {"G after the header, 0 of 10 blocks", 5000, "G", 1, "complete after 0 of 10 blocks", 0},
        {"G after block 3 of 10", 5000, "KKKG", 1, "complete after 3 of 10 blocks", 3},
        {"G after block 9 of 10", 5000, "KKKKKKKKKG", 1, "complete after 9 of 10 blocks", 9},
        {"an empty file: G with no K", 0, "G", 1, "complete after 0 of 0 blocks", 0},
        {"K after the last block", 5000, "KKKKKKKKKKK", 1, "asked for more after the last", 10},
        {"checksum failure in block 2", 5000, "KKC", 1, "Checksum failure: block 2", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string data = file_of(c.size);
        dir.write_file("boot.com", data);
        Terminal t;
        start(t, "boot.com");
        Seen seen;
        std::thread dos([&] { tboot(line_end, c.answers, seen); });
        ExitStatus st = t.wait_exit(30s);
        dos.join();
        std::string out = t.stdout_text();
        EXPECT_TRUE(st.exited && st.code == c.status) << st.describe() << "\n" << out;
        EXPECT_NE(out.find("TBOOT is already waiting"), std::string::npos) << out;
        EXPECT_NE(out.find(c.words), std::string::npos) << out;
        EXPECT_EQ(c.status == 0, out.find("Done:") != std::string::npos) << out;
        EXPECT_EQ(seen.error, "");
        EXPECT_EQ(seen.name, "BOOT.COM");
        EXPECT_EQ(seen.length, c.size);
        EXPECT_EQ(seen.blocks, c.blocks);
        EXPECT_EQ(seen.data, data.substr(0, std::min(c.size, c.blocks * kBlock)));
        EXPECT_EQ(t.stderr_text(), "");
    }
}

// --file values that are no file to send: one line on standard error naming the path and why,
// status 2 at once (a FIFO with no writer must not hold it up), and not a byte on the line.
TEST_F(BootstrapCmd, FileThatIsNotASmallRegularFileIsRefused) {
    if (!has_stage()) CANNOT_RUN("this build has no first stage (no clang and ld.lld)");
    std::string sub = dir.make_dir("SUB");
    std::string fifo = dir.path() + "/PIPE.COM";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    dir.write_file("EXACT.COM", file_of(65536));
    dir.write_file("HUGE.COM", file_of(3 << 20));
    struct Case {
        std::string path;
        const char *why; // after "talliver_pc bootstrap: PATH: "
    } cases[] = {
        {sub, "a directory, not a file"},
        {"/dev/zero", "a device, not a regular file"},
        {fifo, "a FIFO, not a regular file"},
        {dir.path() + "/EXACT.COM",
         "65536 bytes; the bootstrap sends files under 64 KiB (65536 bytes)"},
        {dir.path() + "/HUGE.COM",
         "3145728 bytes; the bootstrap sends files under 64 KiB (65536 bytes)"},
        {dir.path() + "/NONE.COM", "No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Terminal t;
        start(t, c.path);
        ExitStatus st = t.wait_exit(5s);
        EXPECT_TRUE(st.exited && st.code == 2) << st.describe();
        EXPECT_EQ(t.stderr_text(), "talliver_pc bootstrap: " + c.path + ": " + c.why + "\n");
        EXPECT_EQ(t.stdout_text(), "");
        uint8_t b;
        EXPECT_FALSE(get(line_end, b, 0)) << "a byte went out on the line";
    }
}

// --help as the other commands give it, with the exit statuses; a bad option or value is one
// line and the hint to --help, status 2, before any line is opened.
TEST(BootstrapOptions, HelpAndBadOptions) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char *err; // the first line of standard error; "" none
    } cases[] = {
        {{"--help"}, 0, ""},
        {{"--line", ""}, 2, "talliver_pc bootstrap: --line needs a value, not an empty one"},
        {{"--line=", "--file", "X.COM"}, 2, "talliver_pc bootstrap: --line needs a value"},
        {{"--file", ""}, 2, "talliver_pc bootstrap: --file needs a value, not an empty one"},
        {{"--speed", "-9600"}, 2, "talliver_pc bootstrap: --speed -9600: DOS's MODE sets 300"},
        {{"--speed", "115200"}, 2, "talliver_pc bootstrap: --speed 115200: DOS's MODE sets 300"},
        {{"--line"}, 2, "talliver_pc bootstrap: --line needs a value"},
        {{"--colour", "red"}, 2, "talliver_pc bootstrap: unknown option --colour"},
    };
    for (const Case &c : cases) {
        std::string what;
        for (const std::string &a : c.args)
            what += a + " ";
        SCOPED_TRACE(what);
        Terminal t;
        Spawn s{TALLIVER_PC};
        s.args = {"bootstrap"};
        s.args.insert(s.args.end(), c.args.begin(), c.args.end());
        s.env = {"TALLIVER_COM1=tcp:127.0.0.1:1"};
        s.in = Stream::DevNull;
        s.out = s.err = Stream::Pipe;
        t.start(s);
        ExitStatus st = t.wait_exit();
        EXPECT_TRUE(st.exited && st.code == c.code) << st.describe();
        std::string out = t.stdout_text(), err = t.stderr_text();
        if (c.code == 0) {
            EXPECT_EQ(out.rfind("Usage: talliver_pc bootstrap [OPTION]...\n", 0), 0u) << out;
            for (const char *o : {"--line LINE", "--speed BPS", "--file PATH", "--help"})
                EXPECT_NE(out.find("\n  " + std::string(o) + " "), std::string::npos) << o;
            for (const char *status : {"Exit status: 0 ", "1 the transfer failed", "2 bad usage"})
                EXPECT_NE(out.find(status), std::string::npos) << status << "\n" << out;
            EXPECT_EQ(err, "");
            continue;
        }
        EXPECT_EQ(out, "");
        std::istringstream in(err);
        std::string first, second, more;
        std::getline(in, first);
        std::getline(in, second);
        EXPECT_EQ(first.rfind(c.err, 0), 0u) << err;
        EXPECT_EQ(second, "Try 'talliver_pc bootstrap --help' for more information.") << err;
        EXPECT_FALSE(std::getline(in, more)) << err;
    }
}

} // namespace
} // namespace e2e
