// Rename, replace, delete, attributes, hidden temporary files and committing a stream.
#include "layer/dos.h"
#include "platform/dos_posix/dos_internal.h"
#include "tests/platform/dos_posix/dos_fakes.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Files : public ::testing::Test {
  protected:
    dostest::TempTree t;
    void SetUp() override {
        t.dir("Recv");
        t.file("Recv/old.txt", "old content");
        t.file("Recv/Other.Txt", "other");
        t.file("Recv/long file name.txt", "long");
        dostest::use_drives(t.root, t.root);
    }
    std::string listing(const char *dir) {
        std::string names;
        dos_find_data dta;
        std::string pattern = std::string(dir) + "\\*.*";
        if (dos_find_first(pattern.c_str(), DOS_ATTR_HIDDEN, &dta) != 0) return names;
        do
            names += (names.empty() ? "" : " ") + std::string(dta.name);
        while (dos_find_next(&dta) == 0);
        return names;
    }
};

std::string result(int16_t rc) {
    return rc == 0 ? "ok" : "E" + std::to_string(errno);
}

} // namespace

TEST_F(Files, RenameTable) {
    struct Case {
        const char *from, *to;
        std::string expect;
    } cases[] = {
        {"D:\\RECV\\OLD.TXT", "D:\\RECV\\OTHER.TXT", "E" + std::to_string(EEXIST)},
        {"D:\\RECV\\OLD.TXT", "D:\\RECV\\old.txt", "E" + std::to_string(EEXIST)},
        {"D:\\RECV\\NOPE.TXT", "D:\\RECV\\NEW.TXT", "E" + std::to_string(ENOENT)},
        {"D:\\RECV\\OLD.TXT", "D:\\NODIR\\NEW.TXT", "E" + std::to_string(ENOENT)},
        {"D:\\RECV\\OLD.TXT", "C:\\TMP\\NEW.TXT", "E" + std::to_string(EXDEV)},
        {"D:\\RECV\\OLD.TXT", "D:\\RECV\\NEW.TXT", "ok"},
        {"D:\\RECV\\LONGFI~1.TXT", "D:\\SHORT.TXT", "ok"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(result(dos_rename(c.from, c.to)), c.expect) << c.from << " -> " << c.to;
    EXPECT_EQ(t.read("Recv/new.txt"), "old content");
    EXPECT_EQ(t.read("short.txt"), "long");
    EXPECT_FALSE(t.exists("Recv/old.txt"));
}

TEST_F(Files, TempFileReplacesTheFinalNameAtOnce) {
    char path[80];
    FILE *f = dos_create_temp("D:\\RECV", path, sizeof path, "wb");
    ASSERT_TRUE(f) << strerror(errno);
    EXPECT_EQ(std::string(path).substr(0, 8), "D:\\RECV\\");
    uint16_t attrib = 0;
    ASSERT_EQ(dos_get_attributes(path, &attrib), 0);
    EXPECT_EQ(attrib, DOS_ATTR_HIDDEN | DOS_ATTR_ARCHIVE);
    EXPECT_EQ(listing("D:\\RECV"), std::string(path + 8) + " OTHER.TXT LONGFI~1.TXT OLD.TXT");
    fputs("new content", f);
    EXPECT_EQ(dos_commit_file(f), 0);
    EXPECT_EQ(t.read("Recv/old.txt"), "old content"); // untouched until the replace
    ASSERT_EQ(chmod(t.at("Recv/old.txt").c_str(), 0640), 0);
    ASSERT_EQ(fclose(f), 0);
    f = dos_fopen(path, "r"); // stamped by its DOS path before it takes the final name
    ASSERT_TRUE(f);
    const uint16_t date = (20 << 9) | (6 << 5) | 1, time = (12 << 11) | (30 << 5);
    ASSERT_EQ(dos_set_file_time(f, date, time), 0);
    fclose(f);
    ASSERT_EQ(dos_replace(path, "D:\\RECV\\OLD.TXT"), 0);
    EXPECT_EQ(t.read("Recv/old.txt"), "new content");
    struct stat st;
    ASSERT_EQ(stat(t.at("Recv/old.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u); // the replaced file's permissions stay
    EXPECT_EQ(st.st_mtime, dosimpl::unpack_time(date, time));
    EXPECT_EQ(listing("D:\\RECV"), "OTHER.TXT LONGFI~1.TXT OLD.TXT");
}

TEST_F(Files, TempFileToANewNameAndInTheCurrentDirectory) {
    ASSERT_EQ(dos_change_dir("D:\\RECV"), 0);
    dos_set_drive(3);
    char path[80];
    FILE *f = dos_create_temp("", path, sizeof path, "w");
    ASSERT_TRUE(f);
    EXPECT_EQ(std::strchr(path, '\\'), nullptr); // a name in the current directory
    fputs("a\nb\n", f);                          // text mode
    ASSERT_EQ(fclose(f), 0);
    ASSERT_EQ(dos_replace(path, "FRESH.TXT"), 0);
    EXPECT_EQ(t.read("Recv/fresh.txt"), "a\r\nb\r\n");
    // A cancelled file: the temporary goes, nothing else changes.
    f = dos_create_temp("D:", path, sizeof path, "wb");
    ASSERT_TRUE(f);
    fclose(f);
    EXPECT_EQ(dos_delete(path), 0);
    EXPECT_EQ(listing("D:\\RECV"), "OTHER.TXT FRESH.TXT LONGFI~1.TXT OLD.TXT");
}

TEST_F(Files, TempFilesAreUniqueAndChecked) {
    std::set<std::string> paths;
    std::vector<FILE *> files;
    for (int i = 0; i < 30; i++) {
        char path[80];
        FILE *f = dos_create_temp("D:\\RECV\\", path, sizeof path, "wb");
        ASSERT_TRUE(f);
        files.push_back(f);
        paths.insert(path);
    }
    EXPECT_EQ(paths.size(), 30u);
    for (FILE *f : files)
        fclose(f);
    char small[10];
    errno = 0;
    EXPECT_EQ(dos_create_temp("D:\\RECV", small, sizeof small, "wb"), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    char path[80];
    EXPECT_EQ(dos_create_temp("D:\\NOPE", path, sizeof path, "wb"), nullptr);
    EXPECT_EQ(dos_create_temp("D:\\RECV", path, sizeof path, "r"), nullptr);
    EXPECT_EQ(listing("D:\\RECV").size(),
              30u * 13 + std::string("LONGFI~1.TXT OLD.TXT OTHER.TXT").size());
}

TEST_F(Files, ReplaceRefusals) {
    t.dir("Recv/adir");
    char path[80];
    FILE *f = dos_create_temp("D:\\RECV", path, sizeof path, "wb");
    ASSERT_TRUE(f);
    fclose(f);
    EXPECT_NE(dos_replace(path, "D:\\RECV\\ADIR"), 0);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_NE(dos_replace("D:\\RECV\\NOPE", "D:\\RECV\\X.TXT"), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_NE(dos_replace(path, "C:\\TMP\\X.TXT"), 0);
    EXPECT_EQ(errno, EXDEV);
}

TEST_F(Files, DeleteAndAttributes) {
    uint16_t attrib;
    ASSERT_EQ(dos_get_attributes("D:\\RECV", &attrib), 0);
    EXPECT_EQ(attrib, DOS_ATTR_DIRECTORY);
    ASSERT_EQ(dos_get_attributes("d:\\recv\\other.txt", &attrib), 0);
    EXPECT_EQ(attrib, DOS_ATTR_ARCHIVE);
    EXPECT_NE(dos_get_attributes("D:\\RECV\\NOPE", &attrib), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(dos_delete("D:\\RECV\\OTHER.TXT"), 0);
    EXPECT_FALSE(t.exists("Recv/Other.Txt"));
    EXPECT_NE(dos_delete("D:\\RECV\\OTHER.TXT"), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_NE(dos_delete("D:\\RECV"), 0);
    EXPECT_NE(dos_delete("D:\\"), 0);
}

TEST_F(Files, ReadOnlyFilesAreKept) {
    ASSERT_EQ(chmod(t.root.c_str(), 0777), 0);
    ASSERT_EQ(chmod(t.at("Recv").c_str(), 0777), 0);
    ASSERT_EQ(chmod(t.at("Recv/old.txt").c_str(), 0444), 0);
    int status = dostest::as_user([] {
        // The directory is writable, the file is not: DOS keeps a read-only file.
        char path[80];
        FILE *f = dos_create_temp("D:\\RECV", path, sizeof path, "wb");
        if (!f) return 1;
        fclose(f);
        if (dos_replace(path, "D:\\RECV\\OLD.TXT") == 0 || errno != EACCES) return 2;
        if (dos_delete("D:\\RECV\\OLD.TXT") == 0 || errno != EACCES) return 3;
        if (dos_delete(path) != 0) return 4;
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(t.read("Recv/old.txt"), "old content");
}
