// Directories made and dated, and entries found, made and replaced by their host names.
#include "layer/dos.h"
#include "platform/dos_posix/dos_internal.h"
#include "tests/platform/dos_posix/dos_fakes.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

class Dirs : public ::testing::Test {
  protected:
    dostest::TempTree t;
    void SetUp() override {
        t.dir("Recv");
        t.file("Recv/old file.txt", "old");
        t.file("Recv/PLAIN.TXT", "plain");
        t.dir("Recv/Sub Dir");
        dostest::use_drives(t.root, t.root);
    }
};

std::string result(int16_t rc) {
    return rc == 0 ? "ok" : "E" + std::to_string(errno);
}

const std::string kInval = "E" + std::to_string(EINVAL), kExist = "E" + std::to_string(EEXIST),
                  kNoEnt = "E" + std::to_string(ENOENT);

} // namespace

// A directory by its DOS name gets its lower-case host name; one of a name that is there, or
// under a directory that is not, is not made.
TEST_F(Dirs, MakeDirByDosName) {
    struct Case {
        const char *path;
        std::string expect;
        const char *made; // host path that must then be a directory
    } cases[] = {
        {"D:\\RECV\\NEW", "ok", "Recv/new"},
        {"D:\\RECV\\PLAIN.TXT", kExist, nullptr},
        {"D:\\RECV\\SUBDIR~1", kExist, nullptr},
        {"D:\\NODIR\\NEW", kNoEnt, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(result(dos_make_dir(c.path)), c.expect);
        struct stat st;
        if (!c.made) continue;
        EXPECT_TRUE(stat(t.at(c.made).c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    }
    EXPECT_EQ(t.read("Recv/PLAIN.TXT"), "plain");
}

TEST_F(Dirs, SetDirTimeDatesADirectoryOnly) {
    uint16_t date = (20 << 9) | (3 << 5) | 4, time = (5 << 11) | (6 << 5) | 7; // 2000-03-04
    ASSERT_EQ(result(dos_set_dir_time("D:\\RECV\\SUBDIR~1", date, time)), "ok");
    struct stat st;
    ASSERT_EQ(stat(t.at("Recv/Sub Dir").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, dosimpl::unpack_time(date, time));
    EXPECT_NE(result(dos_set_dir_time("D:\\RECV\\PLAIN.TXT", date, time)), "ok");
}

// A host name names one entry of one directory: never "", "." or "..", never a path.
TEST_F(Dirs, HostNamesAreOneComponent) {
    char dos[13];
    for (const char *bad : {"", ".", "..", "../escape", "a/b", "/tmp"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(result(dos_find_host("D:\\RECV", bad, dos, sizeof dos)), kInval);
        EXPECT_EQ(result(dos_make_dir_host("D:\\RECV", bad)), kInval);
    }
    EXPECT_FALSE(t.exists("escape"));
}

TEST_F(Dirs, FindMakeAndNameByHostName) {
    char dos[13], host[64];
    EXPECT_EQ(result(dos_find_host("D:\\RECV", "old file.txt", dos, sizeof dos)), "ok");
    EXPECT_STREQ(dos, "OLDFIL~1.TXT");
    EXPECT_EQ(result(dos_find_host("D:\\RECV", "Sub Dir", dos, sizeof dos)), "ok");
    EXPECT_STREQ(dos, "SUBDIR~1");
    EXPECT_EQ(result(dos_find_host("D:\\RECV", "missing", dos, sizeof dos)), kNoEnt);
    EXPECT_EQ(result(dos_make_dir_host("D:\\RECV\\SUBDIR~1", "Deeper Dir")), "ok");
    EXPECT_EQ(result(dos_make_dir_host("D:\\RECV\\SUBDIR~1", "Deeper Dir")), kExist);
    EXPECT_EQ(result(dos_find_host("D:\\RECV\\SUBDIR~1", "Deeper Dir", dos, sizeof dos)), "ok");
    EXPECT_STREQ(dos, "DEEPER~1");
    EXPECT_EQ(result(dos_host_name("D:\\RECV\\SUBDIR~1\\DEEPER~1", host, sizeof host)), "ok");
    EXPECT_STREQ(host, "Deeper Dir");
    EXPECT_EQ(result(dos_host_name("D:\\", host, sizeof host)), kNoEnt) << "a root has none";
}

// A finished temporary file goes under a host name, new or replacing a file, never over a
// directory or a read-only file; only a temporary file of this process goes.
TEST_F(Dirs, ReplaceHostPutsATemporaryFileInPlace) {
    char path[128];
    auto temp = [&](const char *content) {
        FILE *f = dos_create_temp("D:\\RECV", path, sizeof path, "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            fputs(content, f);
            fclose(f);
        }
    };
    temp("new");
    EXPECT_EQ(result(dos_replace_host(path, "D:\\RECV\\SUBDIR~1", "Brand new.txt")), "ok");
    EXPECT_EQ(t.read("Recv/Sub Dir/Brand new.txt"), "new");
    temp("newer");
    EXPECT_EQ(result(dos_replace_host(path, "D:\\RECV", "old file.txt")), "ok");
    EXPECT_EQ(t.read("Recv/old file.txt"), "newer");
    temp("not over a directory");
    EXPECT_EQ(result(dos_replace_host(path, "D:\\RECV", "Sub Dir")), "E" + std::to_string(EISDIR));
    chmod(t.at("Recv/PLAIN.TXT").c_str(), 0444);
    EXPECT_NE(result(dos_replace_host(path, "D:\\RECV", "PLAIN.TXT")), "ok");
    EXPECT_EQ(t.read("Recv/PLAIN.TXT"), "plain");
    EXPECT_EQ(result(dos_replace_host(path, "D:\\RECV", "../out.txt")), kInval);
    EXPECT_EQ(result(dos_replace_host("D:\\RECV\\PLAIN.TXT", "D:\\RECV", "x.txt")), kInval)
        << "not a temporary file of ours";
    EXPECT_FALSE(t.exists("out.txt"));
}
