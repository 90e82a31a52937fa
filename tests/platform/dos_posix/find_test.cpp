// Find first / find next: attribute masks, wildcards, "." and "..", order, search state.
#include "layer/dos.h"
#include "platform/dos_posix/dos_internal.h"
#include "tests/platform/dos_posix/dos_fakes.h"
#include "tests/support/local_time.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

namespace {

class Find : public ::testing::Test {
  protected:
    dostest::TempTree t;
    int sock = -1;
    void SetUp() override {
        t.file("a.txt", "aaa");
        t.file("b.dat", "bb");
        t.file(".hidden", "h");
        t.dir("Dir1");
        t.file("Dir1/x.txt", "x");
        t.dir(".hdir");
        ASSERT_EQ(mkfifo(t.at("fifo").c_str(), 0600), 0);
        ASSERT_EQ(symlink("nowhere", t.at("dangling").c_str()), 0);
        ASSERT_EQ(symlink("a.txt", t.at("link.txt").c_str()), 0);
        sock = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::string path = t.at("sock");
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        std::strcpy(addr.sun_path, path.c_str());
        ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        dostest::use_drives(t.root, t.root);
    }
    void TearDown() override { close(sock); }
};

// Every name a search gives, in order, or "fails" when there is none.
std::string found(const char *pattern, uint16_t mask) {
    dos_find_data dta;
    if (dos_find_first(pattern, mask, &dta) != 0) return "fails";
    std::string names;
    do
        names += (names.empty() ? "" : " ") + std::string(dta.name);
    while (dos_find_next(&dta) == 0);
    return names;
}

} // namespace

TEST_F(Find, AttributeMaskTable) {
    struct Case {
        const char *pattern;
        uint16_t mask;
        const char *expect;
    } cases[] = {
        {"D:\\*.*", 0, "A.TXT B.DAT LINK.TXT"},
        {"D:\\*.*", DOS_ATTR_DIRECTORY, "DIR1 A.TXT B.DAT LINK.TXT"},
        {"D:\\*.*", DOS_ATTR_HIDDEN, "HIDDEN~1 A.TXT B.DAT LINK.TXT"},
        {"D:\\*.*", DOS_ATTR_HIDDEN | DOS_ATTR_DIRECTORY,
         "HDIR~1 HIDDEN~1 DIR1 A.TXT B.DAT LINK.TXT"},
        {"D:\\*.*", DOS_ATTR_SYSTEM, "A.TXT B.DAT DANGLING FIFO LINK.TXT SOCK"},
        {"D:\\*.*", DOS_ATTR_READONLY | DOS_ATTR_ARCHIVE, "A.TXT B.DAT LINK.TXT"},
        {"D:\\*", DOS_ATTR_DIRECTORY, "DIR1"}, // no "." or ".." at a drive's root
        {"D:\\*.TXT", 0, "A.TXT LINK.TXT"},
        {"d:/?.*", 0, "A.TXT B.DAT"},
        {"D:\\DIR1\\*.*", DOS_ATTR_DIRECTORY, ". .. X.TXT"},
        {"D:\\DIR1\\*.*", 0, "X.TXT"},
        {"D:\\DIR1\\*", DOS_ATTR_DIRECTORY, ". .."},
        {"D:\\DIR1\\..", DOS_ATTR_DIRECTORY, ".."},
        {"D:\\DIR1", DOS_ATTR_DIRECTORY, "DIR1"},
        {"D:\\DIR1", 0, "fails"},
        {"D:\\Q*.*", 0, "fails"},
        {"D:\\NOPE\\*.*", 0, "fails"},
        {"D:\\A.TXT\\*.*", 0, "fails"},
        {"D:\\", 0, "fails"},
        {"Q:\\*.*", 0, "fails"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(found(c.pattern, c.mask), c.expect) << c.pattern << " mask " << c.mask;
}

TEST_F(Find, RelativePatternsUseTheCurrentDirectory) {
    dos_set_drive(3);
    ASSERT_EQ(dos_change_dir("DIR1"), 0);
    EXPECT_EQ(found("*.*", 0), "X.TXT");
    EXPECT_EQ(found("..\\B*.*", 0), "B.DAT");
    EXPECT_EQ(found("D:*.TXT", 0), "X.TXT");
}

TEST_F(Find, EntryDetails) {
    time_t stamp = support::local_time(2001, 2, 3, 4, 5, 7);
    struct utimbuf ut = {stamp, stamp};
    ASSERT_EQ(utime(t.at("a.txt").c_str(), &ut), 0);
    dos_find_data dta;
    ASSERT_EQ(dos_find_first("D:\\A.TXT", 0, &dta), 0);
    EXPECT_STREQ(dta.name, "A.TXT");
    EXPECT_EQ(dta.attrib, DOS_ATTR_ARCHIVE);
    EXPECT_EQ(dta.size, 3u);
    EXPECT_EQ(dta.date, (21 << 9) | (2 << 5) | 3);
    EXPECT_EQ(dta.time, (4 << 11) | (5 << 5) | 3);
    ASSERT_EQ(dos_find_first("D:\\*.*", DOS_ATTR_DIRECTORY | DOS_ATTR_HIDDEN, &dta), 0);
    EXPECT_STREQ(dta.name, "HDIR~1");
    EXPECT_EQ(dta.attrib, DOS_ATTR_DIRECTORY | DOS_ATTR_HIDDEN);
    EXPECT_EQ(dta.size, 0u);
    ASSERT_EQ(dos_find_first("D:\\FIFO", DOS_ATTR_SYSTEM, &dta), 0);
    EXPECT_EQ(dta.attrib, DOS_ATTR_SYSTEM);
}

TEST_F(Find, UnwritableFilesAreReadOnly) {
    ASSERT_EQ(chmod(t.at("b.dat").c_str(), 0444), 0);
    ASSERT_EQ(chmod(t.root.c_str(), 0755), 0);
    auto read_only = [] {
        dos_find_data dta;
        if (dos_find_first("D:\\B.DAT", 0, &dta) != 0) return 1;
        return dta.attrib == (DOS_ATTR_ARCHIVE | DOS_ATTR_READONLY) ? 0 : 2;
    };
    EXPECT_EQ(dostest::as_user(read_only), 0);
    EXPECT_EQ(read_only(), 0) << "as the tests' own user, root included";
}

TEST_F(Find, AbandonedSearchesAreReused) {
    dos_find_data first, many[40];
    ASSERT_EQ(dos_find_first("D:\\*.*", 0, &first), 0);
    for (dos_find_data &d : many)
        ASSERT_EQ(dos_find_first("D:\\*.*", 0, &d), 0);
    // The oldest search lost its place to newer ones; it ends instead of reading another's.
    EXPECT_NE(dos_find_next(&first), 0);
    EXPECT_EQ(errno, ENOENT);
    // The newest go on where they were.
    EXPECT_EQ(dos_find_next(&many[39]), 0);
    EXPECT_STREQ(many[39].name, "B.DAT");
    EXPECT_EQ(dos_find_next(&many[38]), 0);
    EXPECT_STREQ(many[38].name, "B.DAT");
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(found("D:\\*.*", 0), "A.TXT B.DAT LINK.TXT");
}

TEST_F(Find, StateThatIsNotASearchEnds) {
    dos_find_data dta;
    std::memset(&dta, 0, sizeof dta);
    EXPECT_NE(dos_find_next(&dta), 0);
    std::memset(&dta, 0xD7, sizeof dta);
    EXPECT_NE(dos_find_next(&dta), 0);
    ASSERT_EQ(dos_find_first("D:\\*.*", 0, &dta), 0);
    dos_find_data copy = dta;
    while (dos_find_next(&dta) == 0) {
    }
    EXPECT_NE(dos_find_next(&copy), 0); // a finished search's state is gone
}
