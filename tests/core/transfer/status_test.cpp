// The transfer status table on the fake screen.
#include "layer/layer.h"
#include "link/link.h"
#include "tests/fakes/fake_layer.h"
#include "transfer/transfer.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// transfer_status with its standard output on the fake screen; test failures still reach the
// host's standard output.
void status(const char *name, int32_t value, int16_t percent, int16_t mode_flag, int16_t phase) {
    FILE *host = stdout;
    fake::capture_stdout();
    transfer_status(name, value, percent, mode_flag, phase);
    stdout = host;
}

const char *header = "Filename           Size Mode   Xfer Retry Wait  Bytes   %  Status";

class Status : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::reset();
        status(nullptr, 0, 0, 0, STATUS_TABLE);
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
    EXPECT_EQ(indicator_state, 999);
}

// Size and mode of a line: "%5ldK" at column 22, the mode at 29.
TEST_F(Status, SizeAndMode) {
    struct {
        int32_t value;
        int16_t mode;
        const char *shown;
    } cases[] = {{0, 1, "    1K Binary"},       {2047, 0, "    1K Text  "},
                 {2048, 7, "    2K Binary"},    {-5, 0, "    1K Text  "},
                 {1048576, 1, " 1024K Binary"}, {99999999, 1, "97656K Binary"}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.value);
        con_clear_box(18, 5, 18, 75);
        indicator_state = 1;
        status(nullptr, c.value, 0, c.mode, STATUS_SIZE);
        EXPECT_EQ(fake::text_at(18, 22, 13), c.shown);
        EXPECT_EQ(indicator_state, 999);
    }
}

// One file's line through its phases, as the sender and the receiver draw it.
TEST_F(Status, LinePhases) {
    status("LONGNAME.TXT", 0, 0, 0, STATUS_CONNECTING);
    EXPECT_EQ(line(18), columns({{5, "LONGNAME.TXT"}, {64, "Connecting"}}));
    status("A.B", 0, 0, 0, STATUS_NAME); // not padded: the old name shows behind it
    EXPECT_EQ(fake::text_at(18, 5, 12), "A.BGNAME.TXT");
    indicator_state = 1;
    status(nullptr, 3000, 0, 1, STATUS_SIZE);
    EXPECT_EQ(fake::text_at(18, 64, 12), std::string(12, ' '));
    EXPECT_EQ(indicator_state, 999);
    indicator_state = 1;
    status(nullptr, 1024, 33, 0, STATUS_PROGRESS);
    EXPECT_EQ(fake::text_at(18, 51, 11), "   1024  33");
    EXPECT_EQ(indicator_state, 1); // progress leaves the indicator as it is
}

// Data that runs past the announced size (or a figure wrapped in 32 bits) stays in its column.
TEST_F(Status, PercentageIsCappedToItsColumn) {
    const struct {
        int16_t percent;
        const char *shown;
    } cases[] = {{99, " 99"}, {100, "100"}, {10088, "100"}, {-5, "  0"}};
    for (const auto &c : cases) {
        status(nullptr, 5000, c.percent, 0, STATUS_PROGRESS);
        EXPECT_EQ(fake::text_at(18, 51, 13), std::string("   5000 ") + c.shown + "  ") << c.percent;
    }
}

TEST_F(Status, FinishedLinesScrollIntoTheHistory) {
    const std::string done_a = columns(
        {{5, "A.TXT"}, {22, "    2K"}, {29, "Binary"}, {51, "   2999 100"}, {64, "Complete"}});
    status("A.TXT", 0, 0, 0, STATUS_NAME);
    status(nullptr, 3000, 0, 1, STATUS_SIZE);
    status(nullptr, 2048, 68, 0, STATUS_PROGRESS);
    status(nullptr, 2999, 100, 0, STATUS_FINISHED);
    EXPECT_EQ(line(17), done_a);
    EXPECT_EQ(line(18), padded(""));
    EXPECT_EQ(indicator_state, 999); // a line that was started again would have drawn it

    status("B.TXT", 0, 0, 0, STATUS_NAME);
    status(nullptr, 500, 0, 0, STATUS_SIZE);
    status(nullptr, 1024, 50, 0, STATUS_PROGRESS);
    indicator_state = 1;
    status(nullptr, 1100, -1, 0, STATUS_FINISHED);
    EXPECT_EQ(line(16), done_a);
    EXPECT_EQ(
        line(17),
        columns({{5, "B.TXT"}, {22, "    1K"}, {29, "Text"}, {51, "   1024  50"}, {64, "ERROR"}}));
    EXPECT_EQ(indicator_state, 999);

    status(nullptr, 0, 0, 0, STATUS_FINISHED); // percent 0 is a failure too
    EXPECT_EQ(fake::text_at(17, 64, 12), "ERROR       ");
}

TEST_F(Status, HistoryKeepsThirteenLines) {
    for (int i = 1; i <= 14; i++) {
        char name[16];
        snprintf(name, sizeof name, "F%02d.TXT", i);
        status(name, 0, 0, 0, STATUS_NAME);
        status(nullptr, i, 100, 0, STATUS_FINISHED);
        EXPECT_EQ(fake::text_at(17, 5, 7), name);
    }
    EXPECT_EQ(fake::text_at(5, 5, 7), "F02.TXT"); // the first has left the table
    EXPECT_EQ(fake::screen.ch[4][4], 218);        // the frame stays
    EXPECT_EQ(fake::screen.ch[4][5], 196);
    EXPECT_EQ(line(19), padded(header));
}

} // namespace
