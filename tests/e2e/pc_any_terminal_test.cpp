// talliver_pc on terminals other than a UTF-8 xterm: a locale that is not UTF-8, a terminal
// without an alternate screen or line drawing, and a window smaller than 80x25 while a transfer
// runs.
#include "tests/e2e/pc_common.h"
#include "tests/e2e/xfer_util.h"

namespace e2e::xfer {
namespace {

// The main screen's frames and text at a few places, with `h` and `v` the characters the
// frames' lines must show as, `corner` the top-left corner of both frames.
testing::AssertionResult frames_as(const Snapshot &s, char32_t h, char32_t v, char32_t dh,
                                   char32_t corner) {
    const struct {
        int row, col;
        char32_t ch;
    } cells[] = {{0, 0, corner},  {0, 1, h},   {1, 0, v},        {3, 78, h},
                 {5, 20, corner}, {5, 21, dh}, {16, 20, corner}, {16, 21, h}};
    for (const auto &c : cells)
        if (s.at(c.row, c.col).ch != c.ch)
            return testing::AssertionFailure()
                   << "cell " << c.row << "," << c.col << " is U+" << std::hex
                   << uint32_t(s.at(c.row, c.col).ch) << ", expected U+" << uint32_t(c.ch) << "\n"
                   << s.dump();
    if (!s.has_text_at("TALLIVER Version 2.01", 0, 29) || !s.has_text_at("Q -- Quit", 13, 25))
        return testing::AssertionFailure() << "the text is missing\n" << s.dump();
    return testing::AssertionSuccess();
}

// LANG=C on an xterm: the frames come through the DEC line-drawing set (libvterm shows them as
// box lines; it has no double ones), and not one byte above 127 reaches the terminal.
// TERM=dumb in the C locale: ASCII frames, and the screen the program found is used in place.
TEST(PcAnyTerminal, NoUtf8OutsideAUtf8Locale) {
    const struct {
        std::vector<std::string> env;
        char32_t h, v, dh, corner;
        bool altscreen;
    } cases[] = {
        {{"LANG=C"}, U'\u2500', U'\u2502', U'\u2500', U'\u250C', true},
        {{"LANG=C", "TERM=linux"}, U'\u2500', U'\u2502', U'\u2500', U'\u250C', false},
        {{"LANG", "LC_ALL=POSIX", "TERM=dumb"}, U'-', U'|', U'=', U'+', false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.env.back());
        TempDir dir;
        Pc pc;
        pc.term.feed("user$ talliver_pc\r\n");
        pc.start(dir.path(), c.env);
        ASSERT_TRUE(pc.term.wait_until(
            [&](const Snapshot &s) { return frames_as(s, c.h, c.v, c.dh, c.corner); },
            "the main screen with its frames", kWait));
        EXPECT_TRUE(pc.term.wait_quiet(200ms));
        EXPECT_EQ(pc.term.high_bytes_from_program(), 0u);
        EXPECT_EQ(pc.term.snapshot().altscreen, c.altscreen);
        pc.term.send("Q");
        EXPECT_TRUE(pc.term.wait_exit().exited);
        Snapshot after = pc.term.snapshot();
        EXPECT_FALSE(after.altscreen);
        // On the main screen again, or on the program's screen cleared for the shell.
        EXPECT_EQ(after.row_text(0).substr(0, 17),
                  c.altscreen ? "user$ talliver_pc" : std::string(17, ' '));
        EXPECT_EQ(pc.term.high_bytes_from_program(), 0u);
    }
}

std::string size_line(int rows, int cols) {
    return "TALLIVER needs a window of 80x25; this one is " + std::to_string(cols) + "x" +
           std::to_string(rows) + ".";
}

// The receiver's window shrinks to 60x20 while it waits: one centred line says what it needs;
// the sender starts a file over a line paced to 100 kB/s (about 4 s), and the receiver takes it
// underneath; the window grows back during the transfer, the whole screen returns and the file
// completes, byte for byte.
TEST(PcAnyTerminal, SmallWindowDuringATransfer) {
    TempDir base;
    std::string snd = base.make_dir("SND"), rcv = base.make_dir("RCV");
    const std::string content = random_bytes(400000, 7);
    const time_t when = 1600000000;
    put_file(snd + "/BIG.BIN", content, when);
    RelayedPair p(snd, rcv, {100000});
    Terminal &sender = p.sender.term, &receiver = p.receiver.term;
    ASSERT_TRUE(start_receiving(receiver));

    receiver.resize(20, 60);
    const std::string line = size_line(20, 60);
    ASSERT_TRUE(receiver.wait_text(line, 10, (60 - int(line.size())) / 2));
    Snapshot small = receiver.snapshot();
    for (int r = 0; r < 20; r++) {
        if (r == 10) continue;
        EXPECT_EQ(small.row_text(r), std::string(60, ' ')) << r;
    }

    ASSERT_TRUE(start_sending(sender, "BIG.BIN"));
    // The receiver goes on underneath: its acknowledgements bring a good part of the file over.
    ASSERT_TRUE(sender.wait_until(
        [&](const Snapshot &) {
            return p.relay->delivered(Relay::Forward).size() > content.size() / 4;
        },
        "a quarter of the file over the line", kTransfer));
    EXPECT_TRUE(receiver.snapshot().has_text_at(line, 10, (60 - int(line.size())) / 2));
    EXPECT_LT(p.relay->delivered(Relay::Forward).size(), content.size()) << "still under way";

    receiver.resize(25, 80);
    ASSERT_TRUE(receiver.wait_text("TALLIVER Version 2.01", 0, 29));
    EXPECT_TRUE(receiver.snapshot().has_text_at("BIG.BIN", 18, 5)) << receiver.snapshot().dump();
    ASSERT_TRUE(receiver.wait_until(
        [&](const Snapshot &s) {
            return history(s) == std::vector<StatusLine>{complete("BIG.BIN", "390K", "Binary",
                                                                  long(content.size()))} &&
                   receiver_waiting(s);
        },
        "the file complete on the full screen", kTransfer));
    ASSERT_TRUE(wait_at_menu(sender, kTransfer));
    EXPECT_TRUE(same_bytes(read_host_file(rcv + "/big.bin"), content));
    EXPECT_EQ(mtime_of(rcv + "/big.bin"), when);
}

} // namespace
} // namespace e2e::xfer
