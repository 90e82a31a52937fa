// The line form of dates and the stamp of real files.
#include "layer/dos.h"
#include "tests/core/transfer/transfer_support.h"
#include "transfer/transfer.h"

#include <gtest/gtest.h>

using namespace xfer;

namespace {

TEST(LineDate, BothWays) {
    struct {
        uint16_t dos, line;
    } to_line[] = {{5153, 10273}, {0, 5120}, {0xFFFF, 5119}, {uint16_t(118 << 9 | 0x21), 0x21}};
    for (auto &c : to_line)
        EXPECT_EQ(date_to_line(c.dos), c.line) << c.dos;
    struct {
        uint16_t line, dos;
    } from_line[] = {{10273, 5153},
                     {uint16_t(9 << 9 | 0x21), 0x21}, // year fields 0 to 9 arrive as 1980
                     {uint16_t(0 << 9 | 0x1FF), 0x1FF},
                     {uint16_t(10 << 9 | 0x21), 0x21},
                     {uint16_t(63 << 9 | 0x21), uint16_t(53 << 9 | 0x21)},
                     {32768, 0}, // 32768 and above count as negative years
                     {uint16_t(64 << 9 | 0x3F), 0x3F},
                     {0xFFFF, 0x1FF}};
    for (auto &c : from_line)
        EXPECT_EQ(date_from_line(c.line), c.dos) << c.line;
    // Line years of 64 and more (DOS dates from 2034) and wrapped ones (from 2098) arrive as 1980.
    struct {
        int year, arrives;
    } trips[] = {{1980, 1980}, {2033, 2033}, {2034, 1980},
                 {2097, 1980}, {2098, 1980}, {2107, 1980}};
    for (auto &t : trips)
        EXPECT_EQ(date_from_line(date_to_line(dos_date_of(t.year, 3, 4))),
                  dos_date_of(t.arrives, 3, 4))
            << t.year;
}

TEST(FileStamp, SetAndGet) {
    reset_all();
    TempTree tree;
    tree.write("s.txt", bytes_of("s"));
    time_t before = tree.mtime("s.txt");
    FILE *f = dos_fopen("S.TXT", "r");
    ASSERT_NE(f, nullptr);
    set_file_stamp(f, 0, 0x1234); // no date: nothing changes
    EXPECT_EQ(tree.mtime("s.txt"), before);
    set_file_stamp(f, 10273, dos_time_of(12, 34, 56));
    uint16_t date = 1, time = 2;
    EXPECT_EQ(get_file_stamp(f, &date, &time), 0);
    EXPECT_EQ(date, 10273);
    EXPECT_EQ(time, dos_time_of(12, 34, 56));
    fclose(f);
    EXPECT_EQ(tree.mtime("s.txt"), local_time(1990, 1, 1, 12, 34, 56));
}

} // namespace
