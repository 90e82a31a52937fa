// The Linux side of the bootstrap: the pieces of its line protocol, and whole runs against a
// scripted TBOOT on the other end of a socket pair: what goes on the wire (filler, the stage,
// Ctrl-Z, then the file in checked blocks), and the words and exit status for each outcome.
#include "programs/bootstrap/bootstrap.h"
#include "programs/bootstrap/protocol.h"
#include "programs/bootstrap/tboot/stage.h"
#include "programs/bootstrap/tboot/stage_data.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Checks the protocol helpers and command line refusals directly, then plays whole transfers over
// a Unix socket pair. In a transfer, boot::run works on one end in the test's thread while tboot()
// answers on the other from a second thread. A Script decides how far that peer goes and where it
// fails, and a Seen carries back what it received. The fixture's run() builds the file, starts
// both sides and joins the peer before returning, so a test may read Seen only after that.
TEST(Protocol, CrcHeaderBlockAndNames) {
    const char check[] = "123456789";
    // The length 9 leaves out the string's closing NUL.
    EXPECT_EQ(boot::crc16(reinterpret_cast<const uint8_t *>(check), 9), 0x29B1);
    std::vector<uint8_t> h = boot::header("TALLIVER.COM", 0x01020304);
    ASSERT_EQ(h.size(), 21u);
    // The length is given because a plain C string would stop at the NUL: 2 bytes of TL, 12 of
    // name and 1 NUL make 15.
    EXPECT_EQ(std::string(h.begin(), h.begin() + 15), std::string("TLTALLIVER.COM\0", 15));
    // The size follows low byte first, so 0x01020304 puts 4 at offset 15 and 1 at offset 18. The
    // CRC then covers those 19 bytes and takes offsets 19 and 20.
    EXPECT_EQ(h[15], 4);
    EXPECT_EQ(h[18], 1);
    EXPECT_EQ(h[19] | h[20] << 8, boot::crc16(h.data(), 19));
    const uint8_t data[] = {1, 2, 3};
    std::vector<uint8_t> b = boot::block(data, 3);
    ASSERT_EQ(b.size(), 5u);
    EXPECT_EQ(b[3] | b[4] << 8, boot::crc16(data, 3));

    struct Case {
        const char *path, *name; // name "" when refused
    } cases[] = {
        {"/x/build/dos/TALLIVER.COM", "TALLIVER.COM"},
        {"talliver.com", "TALLIVER.COM"},
        {"a", "A"},
        {"dir.d/x_1-2.c", "X_1-2.C"},
        {"toolongname.com", ""},
        {"a.long", ""},
        {"two.dots.x", ""},
        {"space name", ""},
        {".hidden", ""},
        {"trail.", ""},
        {"dir/", ""},
    };
    for (const Case &c : cases) {
        std::string error;
        EXPECT_EQ(boot::dos_name(c.path, error), c.name) << c.path;
        // An error text must come with a refusal and only then: neither a silent refusal nor a
        // complaint about an accepted name passes.
        EXPECT_EQ(error.empty(), *c.name != 0) << c.path;
    }
}

// The command line: what it refuses, with status 2 before anything is opened.
TEST(Protocol, CommandLineRefusals) {
    // This file exists and has a valid DOS name, so the cases that use it leave the line as the
    // thing to refuse.
    const std::string file = testing::TempDir() + "/T.COM";
    std::ofstream(file) << "x";
    struct Case {
        std::vector<const char *> args;
    } cases[] = {
        {{"--speed", "12345", "--line", "tcp:127.0.0.1:1"}},
        {{"--speed", "115200", "--line", "tcp:127.0.0.1:1"}},
        {{"--line"}},
        {{"--colour", "red"}},
        {{"--line", "tcp:127.0.0.1:1", "--file", "/nonexistent/TALLIVER.COM"}},
        {{"--line", "tcp:127.0.0.1:1", "--file", "/tmp/not-a-dos-name.com"}},
        {{"--line", "none", "--file", file.c_str()}},
        {{"--line", "tcp:no-port", "--file", file.c_str()}},
    };
    for (const Case &c : cases) {
        std::vector<char *> argv = {const_cast<char *>("talliver_pc"),
                                    const_cast<char *>("bootstrap")};
        for (const char *a : c.args)
            argv.push_back(const_cast<char *>(a));
        // argv ends with a null pointer as main's does, and the count passed below leaves it out.
        argv.push_back(nullptr);
        EXPECT_EQ(bootstrap_main(int(argv.size() - 1), argv.data()), 2) << c.args[0];
    }
    unlink(file.c_str());
}

using Clock = std::chrono::steady_clock;

// The DOS side as the test plays it.
struct Script {
    bool copy = true;      // the first stage comes first (else TBOOT is waiting already)
    bool hello = true;     // TBOOT says hello
    size_t fail_block = 0; // answer this block (from 1) with `letter`; 0: none
    char letter = 0;       // 0 with fail_block: no answer at all
    bool enter = true;     // the user presses Enter
};

// Written by the peer's thread. An empty error means that the peer found nothing wrong on the
// wire.
struct Seen {
    std::string before_stage, stage, file, error;
    bool ctrl_z = false;
};

// Reads one byte within 3 s.
bool get(int fd, uint8_t &b) {
    pollfd p{fd, POLLIN, 0};
    // When the other end has closed, poll reports the descriptor ready but read returns 0, so the
    // callers' loops end instead of spinning.
    return poll(&p, 1, 3000) == 1 && read(fd, &b, 1) == 1;
}

// Plays one session and returns early wherever the script or a bad read ends it. It leaves the
// socket open, so the Linux side then meets silence, not a hang-up.
void tboot(int fd, const Script &s, Seen &seen) {
    uint8_t b;
    if (s.copy) {
        std::string got;
        while (get(fd, b) && b != tboot::CTRL_Z)
            got += char(b);
        seen.ctrl_z = b == tboot::CTRL_Z;
        // The stage starts at the first byte that is not filler; later filler values stay part of
        // it. If there is no such byte, all of the input counts as filler and the stage is empty.
        size_t at = got.find_first_not_of(tboot::FILLER);
        seen.before_stage = got.substr(0, at == std::string::npos ? got.size() : at);
        seen.stage = at == std::string::npos ? "" : got.substr(at);
        // Silence follows the Ctrl-Z.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 80) != 0) seen.error = "the line is not quiet after the Ctrl-Z";
    }
    if (!s.hello) return;
    const char *hello = boot::HELLO;
    if (write(fd, hello, std::strlen(hello)) < 0) return;
    uint8_t prev = 0;
    // Skips whatever precedes the header. Keeping just the previous byte is enough even for "TTL",
    // where the second T pairs with the L.
    while (get(fd, b) && !(prev == 'T' && b == 'L'))
        prev = b;
    // The search has already consumed these two bytes, but the CRC covers them, so they are put
    // back in front.
    std::vector<uint8_t> h = {'T', 'L'};
    while (h.size() < 21 && get(fd, b))
        h.push_back(b);
    if (h.size() < 21 || (h[19] | h[20] << 8) != boot::crc16(h.data(), 19)) {
        seen.error = "bad header";
        return;
    }
    // The size is low byte first: DC 05 00 00 is 220 + 5 * 256 = 1500. The top byte is widened
    // before its shift because 80h or more would not fit a signed int.
    uint32_t left = uint32_t(h[15] | h[16] << 8 | h[17] << 16 | uint32_t(h[18]) << 24);
    char answer = boot::ANS_NEXT;
    if (write(fd, &answer, 1) < 0) return;
    for (size_t block = 1; left > 0; block++) {
        size_t n = std::min<size_t>(boot::BLOCK, left);
        std::vector<uint8_t> d;
        while (d.size() < n + 2 && get(fd, b))
            d.push_back(b);
        if (d.size() < n + 2 || (d[n] | d[n + 1] << 8) != boot::crc16(d.data(), n)) {
            seen.error = "bad block";
            return;
        }
        // The block has passed its CRC by now, so the failure is purely the script's. Returning
        // before the append keeps this block out of seen.file.
        if (block == s.fail_block) {
            if (s.letter && write(fd, &s.letter, 1) < 0) return;
            return;
        }
        seen.file.append(d.begin(), d.begin() + long(n));
        left -= uint32_t(n);
        // The answer to the last block is the final verdict, not a request for another.
        answer = left ? boot::ANS_NEXT : boot::ANS_GOOD;
        if (write(fd, &answer, 1) < 0) return;
    }
    // An empty file never enters the loop, so its final answer has to be sent here.
    if (seen.file.empty()) {
        answer = boot::ANS_GOOD;
        if (write(fd, &answer, 1) < 0) return;
    }
}

class BootstrapRun : public testing::Test {
  protected:
    // One run of the Linux side; the user's Enter is already waiting on its input.
    int run(const Script &s, size_t file_size, Seen &seen, std::string &words) {
        std::string dir = testing::TempDir() + "/bootstrap-" + std::to_string(getpid());
        mkdir(dir.c_str(), 0700);
        std::string path = dir + "/boot.com";
        // i * 31 alone repeats every 256 bytes; i / 300 shifts the pattern so that misplaced data
        // shows. Offset 512 gives 1, where offset 0 gives 0. The bytes are appended, so a test
        // that calls run() again must clear file first.
        for (size_t i = 0; i < file_size; i++)
            file += char(i * 31 + i / 300);
        std::ofstream(path, std::ios::binary) << file;
        int sv[2], in[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        EXPECT_EQ(pipe(in), 0);
        // Without Enter the pipe stays empty but its write end stays open, so a read there would
        // wait rather than see end of file.
        if (s.enter) {
            EXPECT_EQ(write(in[1], "\n", 1), 1);
        }
        boot::Options o;
        o.line = "fd:" + std::to_string(sv[0]);
        o.file = path;
        boot::Timing t;
        t.filler_gap_ms = 2;
        t.after_enter_ms = 60;
        t.silence_ms = 200;
        t.hello_ms = 1500;
        t.answer_ms = 1500;
        t.at_line_speed = false;
        // The peer needs its own thread because boot::run holds this one until the transfer ends.
        // It uses this function's locals by reference, so it must be joined before they go.
        std::thread peer([&] { tboot(sv[1], s, seen); });
        char *buf = nullptr;
        size_t len = 0;
        std::FILE *out = open_memstream(&buf, &len);
        int status = boot::run(o, t, in[0], out);
        // Closing the stream brings buf and len up to date, so the words are copied only
        // afterwards. The buffer is then ours to free.
        std::fclose(out);
        words.assign(buf, len);
        free(buf);
        peer.join();
        close(sv[1]);
        close(in[0]);
        close(in[1]);
        unlink(path.c_str());
        rmdir(dir.c_str());
        return status;
    }
    std::string file;
};

TEST_F(BootstrapRun, FirstStageThenTheFileInCheckedBlocks) {
    ASSERT_GT(tboot::stage_size, 0u);
    Seen seen;
    std::string words;
    EXPECT_EQ(run(Script{}, 1500, seen, words), 0) << words;
    EXPECT_EQ(seen.error, "");
    EXPECT_GT(seen.before_stage.size(), 10u) << "filler first";
    EXPECT_EQ(seen.stage, std::string(tboot::stage, tboot::stage + tboot::stage_size));
    EXPECT_TRUE(seen.ctrl_z);
    EXPECT_EQ(seen.file, file);
    EXPECT_NE(words.find("COPY COM1 TBOOT.COM"), std::string::npos) << words;
    EXPECT_NE(words.find("MODE COM1:9600,N,8,1"), std::string::npos) << words;
    EXPECT_NE(words.find("1500 of 1500 bytes (100%)"), std::string::npos) << words;
    EXPECT_NE(words.find("Done: the DOS PC has BOOT"), std::string::npos) << words;
}

TEST_F(BootstrapRun, OutcomesInWordsAndStatus) {
    struct Case {
        const char *what;
        // Fields a case leaves out keep Script's defaults: {true, true} means no failing block and
        // Enter pressed.
        Script script;
        size_t size;
        int status;
        const char *words;
    } cases[] = {
        {"TBOOT already waiting", {false, true, 0, 0, false}, 700, 0, "TBOOT is already waiting"},
        {"an empty file", {true, true}, 0, 0, "Done: the DOS PC has"},
        {"checksum",
         {true, true, 2, boot::ANS_CHECKSUM},
         1500,
         1,
         "Checksum failure: block 2 reached the DOS PC damaged. TBOOT deleted the partial file."},
        {"disk full", {true, true, 1, boot::ANS_FULL}, 1500, 1, "The disk on the DOS PC is full"},
        {"no answer", {true, true, 2, 0}, 1500, 1, "The DOS PC stopped answering"},
        {"no TBOOT", {true, false}, 100, 1, "Nothing received from the DOS PC within a minute"},
    };
    for (const Case &c : cases) {
        Seen seen;
        std::string words;
        file.clear();
        EXPECT_EQ(run(c.script, c.size, seen, words), c.status) << c.what << "\n" << words;
        EXPECT_NE(words.find(c.words), std::string::npos) << c.what << "\n" << words;
        // Holds for the failing cases too: there the peer gives a scripted answer or stays silent,
        // while everything sent to it arrived intact.
        EXPECT_EQ(seen.error, "") << c.what;
    }
}

} // namespace
