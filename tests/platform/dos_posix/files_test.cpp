// Rename, replace, delete, attributes, hidden temporary files and committing a stream.
#include "layer/dos.h"
#include "platform/dos_posix/dos_internal.h"
#include "tests/platform/dos_posix/dos_fakes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// A received name replaces only a file whose own name it is, case aside; a host file that
// merely has that name as its alias stays, and the new file takes the name beside it.
TEST_F(Files, ReplaceTakesOnlyAFileOfItsOwnName) {
    t.file("Recv/report_2022.txt", "2022");
    t.file("Recv/readme.txt", "lower");
    t.file("Recv/README.TXT", "upper");
    t.file("Recv/MiXeD.TxT", "mixed");
    struct Case {
        const char *to;
        const char *host; // the host file that holds the new content afterwards
    } cases[] = {
        {"D:\\RECV\\REPORT~1.TXT", "Recv/report~1.txt"}, // the alias of report_2022.txt
        {"D:\\RECV\\README.TXT", "Recv/readme.txt"},     // two own names: the one it creates
        {"D:\\RECV\\MIXED.TXT", "Recv/MiXeD.TxT"},
        {"D:\\RECV\\OTHER.TXT", "Recv/Other.Txt"},
    };
    for (const Case &c : cases) {
        char path[80];
        FILE *f = dos_create_temp("D:\\RECV", path, sizeof path, "wb");
        ASSERT_TRUE(f);
        fputs(c.to, f);
        ASSERT_EQ(fclose(f), 0);
        EXPECT_EQ(result(dos_replace(path, c.to)), "ok") << c.to;
        EXPECT_EQ(t.read(c.host), c.to);
    }
    EXPECT_EQ(t.read("Recv/report_2022.txt"), "2022");
    EXPECT_EQ(t.read("Recv/README.TXT"), "upper");
}

TEST_F(Files, TempFileToANewNameAndInTheCurrentDirectory) {
    ASSERT_EQ(dos_change_dir("D:\\RECV"), 0);
    dos_set_drive(3);
    char path[80];
    FILE *f = dos_create_temp("", path, sizeof path, "w");
    ASSERT_TRUE(f);
    EXPECT_EQ(std::strchr(path, '\\'), nullptr); // a name in the current directory
    fputs("a\nb\n", f);                          // text mode, written in the host's form
    ASSERT_EQ(fclose(f), 0);
    ASSERT_EQ(dos_replace(path, "FRESH.TXT"), 0);
    EXPECT_EQ(t.read("Recv/fresh.txt"), "a\nb\n");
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
    ASSERT_EQ(symlink("old.txt", t.at("Recv/link.txt").c_str()), 0);
    auto keep = [] {
        // The directory is writable, the file is not: DOS keeps a read-only file, under its
        // own name or a link's.
        for (const char *name : {"D:\\RECV\\OLD.TXT", "D:\\RECV\\LINK.TXT"}) {
            char path[80];
            FILE *f = dos_create_temp("D:\\RECV", path, sizeof path, "wb");
            if (!f) return 1;
            fclose(f);
            if (dos_replace(path, name) == 0 || errno != EACCES) return 2;
            if (dos_delete(name) == 0 || errno != EACCES) return 3;
            if (dos_delete(path) != 0) return 4;
        }
        return 0;
    };
    EXPECT_EQ(dostest::as_user(keep), 0);
    EXPECT_EQ(keep(), 0) << "as the tests' own user, root included";
    EXPECT_EQ(t.read("Recv/old.txt"), "old content");
}

namespace {

using namespace dosimpl;

mode_t mode_of(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// The host path of the one temporary file in Recv.
std::string temp_in(const dostest::TempTree &t) {
    for (const char *n : {"Recv"}) {
        std::string dir = t.at(n);
        for (const auto &e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().size() == 18 &&
                e.path().filename().string().substr(9) == ".talliver")
                return e.path().string();
    }
    return "";
}

// A temporary file is 0600 while it is written, whatever the umask; once kept it has the mode
// of the file it replaced, or the default mode of a new file.
TEST_F(Files, TempFileModeUntilKeptAndAfter) {
    mode_t mask = umask(022);
    struct Case {
        const char *to;
        const char *host; // the file it replaces, or null
        mode_t before, after;
    } cases[] = {{"D:\\RECV\\NEW.TXT", nullptr, 0, 0644},
                 {"D:\\RECV\\OLD.TXT", "Recv/old.txt", 0600, 0600},
                 {"D:\\RECV\\OTHER.TXT", "Recv/Other.Txt", 0640, 0640}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.to);
        if (c.host) {
            ASSERT_EQ(chmod(t.at(c.host).c_str(), c.before), 0);
        }
        char path[80];
        FILE *f = dos_create_temp("D:\\RECV", path, sizeof path, "wb");
        ASSERT_TRUE(f);
        std::string host = temp_in(t);
        ASSERT_FALSE(host.empty());
        EXPECT_EQ(mode_of(host), 0600u);
        fputs("new", f);
        ASSERT_EQ(dos_commit_file(f), 0);
        fclose(f);
        FILE *again = dos_fopen(path, "r"); // found again by the path it was given out as
        ASSERT_TRUE(again);
        fclose(again);
        ASSERT_EQ(dos_replace(path, c.to), 0) << strerror(errno);
        Resolved r;
        ASSERT_EQ(resolve(c.to, RESOLVE_EXISTING, r), 0);
        EXPECT_EQ(mode_of(host_path(r.loc)), c.after);
        EXPECT_EQ(temp_in(t), "");
    }
    umask(mask);
}

// Another running copy of the program, as far as a file's lock tells: a child process that holds
// the file locked from hold() until release() (or the end of the test).
class LockHolder {
  public:
    bool hold(const std::string &path) {
        if (pipe(go_) != 0 || pipe(ready_) != 0) return false;
        child_ = fork();
        if (child_ == 0) {
            int fd = open(path.c_str(), O_RDONLY);
            flock(fd, LOCK_EX);
            (void)!write(ready_[1], "x", 1);
            char c;
            (void)!read(go_[0], &c, 1);
            _exit(0);
        }
        char c;
        return child_ > 0 && read(ready_[0], &c, 1) == 1;
    }
    void release() {
        if (child_ <= 0) return;
        (void)!write(go_[1], "x", 1);
        int status;
        waitpid(child_, &status, 0);
        child_ = -1;
    }
    ~LockHolder() {
        release();
        for (int fd : {go_[0], go_[1], ready_[0], ready_[1]})
            if (fd >= 0) close(fd);
    }

  private:
    int go_[2] = {-1, -1}, ready_[2] = {-1, -1};
    pid_t child_ = -1;
};

// Only temporary files of this program's pattern that no process holds locked are removed: one
// that another running copy holds stays, and so do the user's own hidden files.
TEST_F(Files, StaleTempFilesAreRemovedLiveOnesStay) {
    t.file("Recv/.abcdefgh.talliver", "left by a receiver that was killed");
    t.file("Recv/.hijklmno.talliver", "held by a running receiver");
    t.file("Recv/.profile", "the user's");
    t.file("Recv/.abcdefgh.talliver.bak", "the user's");
    LockHolder other; // another copy holding its file
    ASSERT_TRUE(other.hold(t.at("Recv/.hijklmno.talliver")));
    char path[80];
    FILE *mine = dos_create_temp("D:\\RECV", path, sizeof path, "wb"); // held by this process
    ASSERT_TRUE(mine);
    std::string my_host = temp_in(t);
    EXPECT_EQ(dos_remove_stale_temps("D:\\RECV"), 1);
    EXPECT_FALSE(t.exists("Recv/.abcdefgh.talliver"));
    EXPECT_TRUE(t.exists("Recv/.hijklmno.talliver"));
    EXPECT_TRUE(t.exists("Recv/.profile"));
    EXPECT_TRUE(t.exists("Recv/.abcdefgh.talliver.bak"));
    EXPECT_EQ(access(my_host.c_str(), F_OK), 0) << "a file this process holds";
    other.release();
    // The other copy is gone: its file goes with the next sweep.
    EXPECT_EQ(dos_remove_stale_temps("D:\\RECV"), 1);
    EXPECT_FALSE(t.exists("Recv/.hijklmno.talliver"));
    fclose(mine);
    EXPECT_EQ(dos_delete(path), 0);
    EXPECT_NE(access(my_host.c_str(), F_OK), 0);
}

// A partial copy outlives its stream and is found again at its end by its key, emptied when
// fresh; it is the user's alone until dos_replace puts it in place with the default mode. A
// sweep takes the copies of a name (the key's first four digits) and those a week old, never one
// another running copy holds, nor the user's own files.
TEST_F(Files, PartialCopiesAreFoundAgainAndSwept) {
    ASSERT_EQ(dos_change_dir("D:\\RECV"), 0);
    dos_set_drive(3);
    char path[80];
    FILE *f = dos_open_partial("12AB34CD", 0, path, sizeof path);
    ASSERT_TRUE(f) << strerror(errno);
    EXPECT_EQ(ftell(f), 0);
    fputs("first half", f);
    ASSERT_EQ(fclose(f), 0);
    EXPECT_EQ(mode_of(t.at("Recv/.12ab34cd.tlpart")), 0600u);
    f = dos_open_partial("12AB34CD", 0, path, sizeof path);
    ASSERT_TRUE(f);
    EXPECT_EQ(ftell(f), 10) << "found again, at its end";
    fputs(" and the rest", f);
    ASSERT_EQ(fclose(f), 0);
    EXPECT_EQ(t.read("Recv/.12ab34cd.tlpart"), "first half and the rest");
    f = dos_open_partial("12AB34CD", 1, path, sizeof path);
    ASSERT_TRUE(f);
    EXPECT_EQ(ftell(f), 0) << "fresh: emptied";
    fputs("whole", f);
    ASSERT_EQ(fclose(f), 0);
    ASSERT_EQ(dos_replace(path, "WHOLE.BIN"), 0);
    EXPECT_EQ(t.read("Recv/whole.bin"), "whole");
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(mode_of(t.at("Recv/whole.bin")), 0666 & ~mask);

    struct {
        const char *name;
        time_t age;
        bool swept; // by a sweep for the copies of 12AB
    } cases[] = {
        {".12ab0000.tlpart", 0, true},          // another copy of the name
        {".55550000.tlpart", 0, false},         // another name's, of today
        {".66660000.tlpart", 8 * 86400, true},  // more than a week old
        {".77770000.tlpart", 6 * 86400, false}, // less
        {".8888.tlpart", 30 * 86400, false},    // not this program's name
        {".99990000.tlpart.bak", 30 * 86400, false},
    };
    for (auto &c : cases) {
        t.file(std::string("Recv/") + c.name, "data");
        time_t when = time(nullptr) - c.age;
        struct timespec times[2] = {{when, 0}, {when, 0}};
        utimensat(AT_FDCWD, t.at(std::string("Recv/") + c.name).c_str(), times, 0);
    }
    t.file("Recv/.aaaa0000.tlpart", "held by a running receiver");
    utimensat(AT_FDCWD, t.at("Recv/.aaaa0000.tlpart").c_str(), nullptr, 0);
    LockHolder other;
    ASSERT_TRUE(other.hold(t.at("Recv/.aaaa0000.tlpart")));
    EXPECT_EQ(dos_sweep_partials("12AB", 7), 2);
    for (auto &x : cases)
        EXPECT_EQ(t.exists(std::string("Recv/") + x.name), !x.swept) << x.name;
    EXPECT_EQ(dos_sweep_partials("AAAA", 7), 0) << "held by another copy";
    other.release();
    EXPECT_EQ(dos_sweep_partials("AAAA", 7), 1);
    EXPECT_GT(dos_free_space(), 0);
}

} // namespace
