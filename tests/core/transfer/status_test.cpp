// The transfer status table on the fake screen, fed with transfer events as the transfer code
// emits them.
#include "layer/layer.h"
#include "link/fast.h"
#include "link/link.h"
#include "tests/fakes/fake_layer.h"
#include "transfer/events.h"
#include "transfer/transfer.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

// Events with their standard output on the fake screen; test failures still reach the host's
// standard output.
void shown(const std::function<void()> &emit) {
    FILE *host = stdout;
    fake::capture_stdout();
    emit();
    stdout = host;
}
void offered(const char *name) {
    shown([&] { report_offered(name); });
}
void named(const char *name) {
    shown([&] { report_named(name); });
}
void sized(int64_t size, int16_t mode) {
    shown([&] { report_sized(size, mode); });
}
void progress(int64_t bytes, int16_t percent) {
    shown([&] { report_progress(bytes, percent); });
}
void ended(int64_t bytes, int16_t kept) {
    shown([&] { report_ended(bytes, kept); });
}

const char *header = "Filename           Size Mode   Xfer Retry Wait  Bytes   %  Status";

// The three marks under "Xfer", "Retry" and "Wait".
std::string marks() {
    return fake::text_at(18, 38, 1) + fake::text_at(18, 43, 1) + fake::text_at(18, 49, 1);
}

class Status : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::reset();
        transfer_follow(&status_table);
        shown(report_table);
    }
    void TearDown() override {
        transfer_unfollow(&status_table);
        fast_in_use = false;
    }
    // The line of a file from column 5 to 75.
    static std::string line(int row) { return fake::text_at(row, 5, 71); }
};

std::string padded(const std::string &s) {
    return s + std::string(71 - s.size(), ' ');
}

// A line from column 5 to 75 built from texts at their screen columns.
std::string columns(std::initializer_list<std::pair<int, const char *>> parts) {
    std::string s(71, ' ');
    for (auto &p : parts)
        s.replace(size_t(p.first - 5), strlen(p.second), p.second);
    return s;
}

TEST_F(Status, TableFrameAndHeader) {
    EXPECT_EQ(fake::screen.ch[4][4], 218);
    EXPECT_EQ(fake::screen.ch[20][4], 192);
    EXPECT_EQ(fake::screen.ch[4][76], 191);
    EXPECT_EQ(fake::screen.ch[20][76], 217);
    EXPECT_EQ(fake::screen.ch[12][4], 179);
    EXPECT_EQ(fake::screen.ch[12][76], 179);
    EXPECT_EQ(line(19), padded(header));
    for (int c = 5; c <= 75; c++)
        ASSERT_EQ(fake::screen.attr[19][c], 0x70) << c;
    EXPECT_EQ(fake::screen.cur_attr, 0x07);
}

// Size and mode of a line: "%5ldK" at column 22, the mode at 29; the low 32 bits of the size.
TEST_F(Status, SizeAndMode) {
    struct {
        int64_t size;
        int16_t mode;
        const char *shown;
    } cases[] = {{0, 1, "    1K Binary"},          {2047, 0, "    1K Text  "},
                 {2048, 7, "    2K Binary"},       {-5, 0, "    1K Text  "},
                 {1048576, 1, " 1024K Binary"},    {99999999, 1, "97656K Binary"},
                 {0x100000800, 1, "    2K Binary"}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.size);
        con_clear_box(18, 5, 18, 75);
        sized(c.size, c.mode);
        EXPECT_EQ(fake::text_at(18, 22, 13), c.shown);
    }
}

// One file's line through its events, as the sender and the receiver draw it.
TEST_F(Status, LineEvents) {
    offered("LONGNAME.TXT");
    EXPECT_EQ(line(18), columns({{5, "LONGNAME.TXT"}, {64, "Connecting"}}));
    named("A.B"); // not padded: the old name shows behind it
    EXPECT_EQ(fake::text_at(18, 5, 12), "A.BGNAME.TXT");
    named(nullptr); // the sender's name went through
    EXPECT_EQ(fake::text_at(18, 5, 12), "A.BGNAME.TXT");
    sized(3000, 1);
    EXPECT_EQ(fake::text_at(18, 64, 12), std::string(12, ' '));
    progress(1024, 33);
    EXPECT_EQ(fake::text_at(18, 51, 11), "   1024  33");
}

// Data that runs past the announced size (or a figure wrapped in 32 bits) stays in its column.
TEST_F(Status, PercentageIsCappedToItsColumn) {
    const struct {
        int16_t percent;
        const char *shown;
    } cases[] = {{99, " 99"}, {100, "100"}, {10088, "100"}, {-5, "  0"}};
    for (const auto &c : cases) {
        progress(5000, c.percent);
        EXPECT_EQ(fake::text_at(18, 51, 13), std::string("   5000 ") + c.shown + "  ") << c.percent;
    }
    progress(0x100000000 + 77, 1); // the low 32 bits of the bytes
    EXPECT_EQ(fake::text_at(18, 51, 11), "     77   1");
}

TEST_F(Status, FinishedLinesScrollIntoTheHistory) {
    const std::string done_a = columns(
        {{5, "A.TXT"}, {22, "    2K"}, {29, "Binary"}, {51, "   2999 100"}, {64, "Complete"}});
    named("A.TXT");
    sized(3000, 1);
    progress(2048, 68);
    ended(2999, 1);
    EXPECT_EQ(line(17), done_a);
    EXPECT_EQ(line(18), padded(""));

    named("B.TXT");
    sized(500, 0);
    progress(1024, 50);
    ended(1100, 0);
    EXPECT_EQ(line(16), done_a);
    EXPECT_EQ(
        line(17),
        columns({{5, "B.TXT"}, {22, "    1K"}, {29, "Text"}, {51, "   1024  50"}, {64, "ERROR"}}));
}

// The receiver's answers in the Status column: a file skipped or refused ends its line so; a
// resumed one says so while it goes, with the offset left of the receiver's waiting box on row
// 21, and ends Complete.
TEST_F(Status, AnswersInTheStatusColumn) {
    struct {
        const char *what;
        int16_t kept;
        const char *status;
    } cases[] = {{"skipped", XFER_SKIPPED, "Skipped"}, {"refused", XFER_REFUSED, "Refused"}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        named("A.BIN");
        sized(3000, 1);
        ended(0, c.kept);
        EXPECT_EQ(fake::text_at(17, 64, 12), padded(c.status).substr(0, 12));
        EXPECT_EQ(fake::text_at(17, 51, 11), std::string(11, ' ')) << "no bytes, no percentage";
    }
    named("B.BIN");
    sized(196608, 1);
    shown([] { report_resumed(98304); });
    EXPECT_EQ(fake::text_at(18, 64, 12), "Resumed     ");
    EXPECT_EQ(fake::text_at(21, 0, 20), " Resumed at 98304   ");
    progress(131072, 66);
    EXPECT_EQ(fake::text_at(18, 64, 12), "Resumed     ");
    ended(196608, 1);
    EXPECT_EQ(fake::text_at(17, 64, 12), "Complete    ");
}

TEST_F(Status, HistoryKeepsThirteenLines) {
    for (int i = 1; i <= 14; i++) {
        char name[16];
        snprintf(name, sizeof name, "F%02d.TXT", i);
        named(name);
        ended(i, 1);
        EXPECT_EQ(fake::text_at(17, 5, 7), name);
    }
    EXPECT_EQ(fake::text_at(5, 5, 7), "F02.TXT"); // the first has left the table
    EXPECT_EQ(fake::screen.ch[4][4], 218);        // the frame stays
    EXPECT_EQ(fake::screen.ch[4][5], 196);
    EXPECT_EQ(line(19), padded(header));
}

// The link's state: its mark under "Xfer", "Retry" or "Wait", drawn only when it changed, the
// cursor left on the status column.
TEST_F(Status, LinkStateDrawsOnlyOnAChange) {
    struct {
        int state;
        std::string marks; // after the report
        bool drawn;
    } steps[] = {{1, "*  ", true},  {1, "Z  ", false}, {-1, " * ", true}, {0, "  *", true},
                 {0, "  Z", false}, {5, "*  ", true},  {-7, " * ", true}};
    for (auto &s : steps) {
        SCOPED_TRACE(s.state);
        if (!s.drawn) { // mark the cell the same state would draw, to see it left alone
            con_goto(18, s.state > 0 ? 38 : 49);
            con_putc('Z');
        }
        con_goto(3, 3);
        link_indicator(int16_t(s.state));
        EXPECT_EQ(marks(), s.marks);
        EXPECT_EQ(fake::screen.row, s.drawn ? 18 : 3);
        EXPECT_EQ(fake::screen.col, s.drawn ? 64 : 3);
    }
}

// A line that starts again draws the link's mark afresh, even for the state drawn last; progress
// and a completed line leave it as it is.
TEST_F(Status, EventsThatStartTheLinkMarkAfresh) {
    const struct {
        const char *what;
        std::function<void()> event;
        bool afresh;
    } cases[] = {{"table", [] { shown(report_table); }, true},
                 {"offered", [] { offered("A.TXT"); }, true},
                 {"named", [] { named("A.TXT"); }, true},
                 {"named by the sender", [] { named(nullptr); }, true},
                 {"sized", [] { sized(3000, 1); }, true},
                 {"failed", [] { ended(100, 0); }, true},
                 {"progress", [] { progress(1024, 33); }, false},
                 {"completed", [] { ended(100, 1); }, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        link_indicator(1);
        c.event();
        con_goto(18, 38); // the mark, wherever a finished line scrolled it
        con_putc('Z');
        link_indicator(1);
        EXPECT_EQ(fake::text_at(18, 38, 1), c.afresh ? "*" : "Z");
    }
}

// While the fast link carries the batch the header ends in "Fast", highlighted as the header is;
// once the batch is back on the classic link, the next event takes it away. Either way the
// lines in the table stay as they were.
TEST_F(Status, FastLinkMarkInTheHeader) {
    const std::string classic_header = padded(header);
    const std::string fast_header = padded(std::string(header) + " Fast");
    const struct {
        const char *what;
        bool in_use; // fast_in_use as the event comes
        std::function<void()> event;
        const std::string &header;
    } steps[] = {
        {"classic: the fast event draws nothing", false, [] { shown(report_fast); },
         classic_header},
        {"the fast link begins", true, [] { shown(report_fast); }, fast_header},
        {"a file under way", true, [] { progress(2048, 20); }, fast_header},
        {"the link's state", true, [] { link_indicator(1); }, fast_header},
        {"the next file", true, [] { named("B.BIN"); }, fast_header},
        {"back on the classic link", false, [] { progress(4096, 40); }, classic_header},
        {"and on", false, [] { named("C.BIN"); }, classic_header},
        {"the fast link again", true, [] { shown(report_fast); }, fast_header},
        {"a new table", false, [] { shown(report_table); }, classic_header},
    };
    named("A.BIN");
    sized(10240, 1);
    ended(10240, 1);
    const std::string done_a = line(17);
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        fast_in_use = s.in_use;
        s.event();
        EXPECT_EQ(line(19), s.header);
        for (int c = 5; c <= 75; c++)
            ASSERT_EQ(fake::screen.attr[19][c], 0x70) << c;
        EXPECT_EQ(fake::screen.cur_attr, 0x07);
        EXPECT_EQ(fake::screen.ch[4][4], 218); // the frame stays whole
        EXPECT_EQ(fake::screen.ch[20][76], 217);
        EXPECT_EQ(line(17), done_a);
    }
}

// Taken out of the chain, the table draws nothing.
TEST_F(Status, UnfollowedDrawsNothing) {
    transfer_unfollow(&status_table);
    named("A.TXT");
    link_indicator(1);
    EXPECT_EQ(line(18), padded(""));
}

} // namespace
