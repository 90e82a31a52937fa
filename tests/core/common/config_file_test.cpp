// TALLIVER.CFG on real host files through the DOS stand-in: the written bytes, the read forms,
// PATH and a directory that refuses the file.
#include "common/config.h"

#include "common/app.h"
#include "platform/dos_posix/dos_platform.h"
#include "tests/core/common/core_test_util.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using coretest::cells;

class ConfigFile : public coretest::ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        char tmpl[] = "/tmp/tcfgXXXXXX";
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        old_cwd = fs::current_path();
        const char *p = getenv("PATH");
        old_path = p ? p : "";
        use("work", "");
    }
    void TearDown() override {
        // Leaving the directory comes before deleting it; otherwise the process would stand in a
        // removed directory and the next current_path() would fail.
        fs::current_path(old_cwd);
        setenv("PATH", old_path.c_str(), 1);
        std::error_code ec;
        // A test may have made work read-only, which would keep its owner from deleting files in
        // it. The error_code forms keep a failure here from throwing.
        fs::permissions(root + "/work", fs::perms::owner_all, ec);
        fs::remove_all(root, ec);
    }
    // Host cwd root/dir and host PATH, then the DOS stand-in reads both again.
    void use(const std::string &dir, const std::string &path) {
        fs::create_directories(root + "/" + dir);
        fs::current_path(root + "/" + dir);
        setenv("PATH", path.c_str(), 1);
        // The order matters: init takes the directory and PATH from the process, so both are set
        // before it, and the capture follows because init also sets up standard output.
        dosplat::init(dosplat::drive_roots_from_env());
        fake::capture_stdout();
        current_dir[0] = 0;
    }
    void write(const std::string &rel, const std::string &content) {
        fs::create_directories(fs::path(root + "/" + rel).parent_path());
        // Binary mode keeps CR LF and Ctrl-Z exactly as given. The temporary stream closes at the
        // end of the statement, so the file is complete when write returns.
        std::ofstream(root + "/" + rel, std::ios::binary) << content;
    }
    std::string read(const std::string &rel) {
        // A file that is missing gives an empty string, so the caller's comparison fails instead
        // of the read.
        std::ifstream in(root + "/" + rel, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string root;
    fs::path old_cwd;
    std::string old_path;
};

TEST_F(ConfigFile, SavedAsFourLinesAndReadAtTheNextStart) {
    // The old file is longer than the new one, so the exact comparison below also proves that
    // saving drops the old tail.
    write("work/talliver.cfg", "3\r\n8\r\n0\r\n0\r\nand more text that must go\r\n");
    settings = {1, 3, 2, 1};
    fake::push_key('Y');
    step("x", [] {
        EXPECT_EQ(cells(10, 1, 27), "Configuration file written.");
        EXPECT_EQ(cells(23, 0, 26), "Press any key to continue:");
    });
    save_config();
    EXPECT_EQ(read("work/talliver.cfg"), "1\r\n3\r\n2\r\n1\r\n");
    // Zeros differ from the saved 1, 3, 2 and 1, so a match afterwards can only come from the
    // file.
    settings = {0, 0, 0, 0};
    load_config();
    EXPECT_EQ(settings.port, 1);
    EXPECT_EQ(settings.speed, 3);
    EXPECT_EQ(settings.send_mode, 2);
    EXPECT_EQ(settings.classic, 1);
}

TEST_F(ConfigFile, NoWritesOnNo) {
    fake::push_key('N');
    save_config();
    EXPECT_FALSE(fs::exists(root + "/work/talliver.cfg"));
    // The queued N answers the question without counting as a wait, so 0 means no pause for a key
    // follows a refusal.
    EXPECT_EQ(waits, 0);
}

// Numbers fill port, speed, send_mode and classic in that order, and reading stops at the first
// thing that is no number: "3, fast, 2" loads port 3 and leaves the rest, the 2 included. A number
// out of range takes its default instead of the old value. The Ctrl-Z text is split in two
// literals because \x1a followed by 5 would be read as one longer hex escape.
TEST_F(ConfigFile, ReadForms) {
    struct Case {
        const char *name;
        std::string content;
        settings_record loaded; // starting from 1, 1, 1, 1
    } cases[] = {
        {"CR LF", "2\r\n5\r\n0\r\n0\r\n", {2, 5, 0, 0}},
        {"LF alone", "2\n5\n0\n0\n", {2, 5, 0, 0}},
        {"blanks on one line", "2 5 0 0", {2, 5, 0, 0}},
        {"several line ends and tabs", "\r\n\t2\r\n\r\n\r\n 5\n\n\t0\n\t0", {2, 5, 0, 0}},
        {"three numbers, as an older copy writes", "2\r\n5\r\n0\r\n", {2, 5, 0, 1}},
        {"two numbers", "1\r\n3\r\n", {1, 3, 1, 1}},
        {"first line not a number", "COM2\r\n3\r\n2\r\n", {1, 1, 1, 1}},
        {"second not a number", "3\r\nfast\r\n2\r\n", {3, 1, 1, 1}},
        {"fourth not a number", "3\r\n2\r\n0\r\nfast\r\n", {3, 2, 0, 1}},
        {"a fifth number, as a later copy may write", "2\r\n5\r\n0\r\n0\r\n7\r\n", {2, 5, 0, 0}},
        {"empty file", "", {1, 1, 1, 1}},
        {"text ends at Ctrl-Z",
         "2\r\n\x1a"
         "5\r\n0\r\n",
         {2, 1, 1, 1}},
        {"signs", "+2\r\n-0\r\n+1\r\n-0\r\n", {2, 0, 1, 0}},
        {"port 9, speed 40, mode 7, classic 2", "9\r\n40\r\n7\r\n2\r\n", {0, 3, 2, 0}},
        {"classic -1", "1\r\n1\r\n1\r\n-1\r\n", {1, 1, 1, 0}},
    };
    for (const Case &c : cases) {
        write("work/talliver.cfg", c.content);
        // The defaults are 0, 3, 2 and 0, so starting from 1 tells a value that was kept from one
        // that was replaced by its default.
        settings = {1, 1, 1, 1};
        load_config();
        EXPECT_EQ(settings.port, c.loaded.port) << c.name;
        EXPECT_EQ(settings.speed, c.loaded.speed) << c.name;
        EXPECT_EQ(settings.send_mode, c.loaded.send_mode) << c.name;
        EXPECT_EQ(settings.classic, c.loaded.classic) << c.name;
    }
}

TEST_F(ConfigFile, FoundAlongPathThenSavedHere) {
    write("a/talliver.cfg", "2\r\n6\r\n1\r\n");
    write("b/talliver.cfg", "3\r\n7\r\n0\r\n");
    fs::create_directories(root + "/none");
    // The first PATH entry exists but holds no file, so the search must go on to a and stop before
    // b.
    use("work", root + "/none:" + root + "/a:" + root + "/b");
    load_config();
    EXPECT_EQ(settings.port, 2);
    EXPECT_EQ(settings.speed, 6);
    EXPECT_EQ(settings.send_mode, 1);
    // Saving creates the file in the current directory, which the next start then reads.
    settings = {1, 4, 0};
    // The y answers the question and the blank ends the pause after it.
    fake::push_keys("y ");
    save_config();
    EXPECT_EQ(read("work/talliver.cfg"), "1\r\n4\r\n0\r\n0\r\n");
    EXPECT_EQ(read("a/talliver.cfg"), "2\r\n6\r\n1\r\n");
    // Speed 3 is neither the 4 just saved nor the 6 in a, so the result shows which file was read.
    settings = {0, 3, 2};
    load_config();
    EXPECT_EQ(settings.speed, 4);
}

TEST_F(ConfigFile, NoFileAnywhereKeepsTheDefaults) {
    // Here none is not created, so PATH names a directory that does not exist.
    use("work", root + "/none");
    load_config();
    EXPECT_EQ(settings.port, 0);
    EXPECT_EQ(settings.speed, 3);
    EXPECT_EQ(settings.send_mode, 2);
    EXPECT_EQ(settings.classic, 0);                     // the fast link allowed
    EXPECT_EQ(fake::row_text(0), std::string(80, ' ')); // nothing shown
}

// A directory where creating the file fails with "Permission denied". Tests may run as root,
// for whom no permission bits refuse a file: root then uses /sys, where the kernel refuses new
// files to everyone.
TEST_F(ConfigFile, DirectoryThatRefusesTheFile) {
    if (geteuid() != 0) {
        // Read and execute let the process stay in the directory and look up names, but creating a
        // file needs write permission.
        fs::permissions(root + "/work", fs::perms::owner_read | fs::perms::owner_exec);
    } else {
        FILE *probe = fopen("/sys/talliver.cfg", "w");
        // errno is saved at once, before fclose or another call can change it.
        int err = errno;
        if (probe) fclose(probe);
        ASSERT_TRUE(!probe && err == EACCES) << "/sys does not refuse new files with EACCES here";
        fs::current_path("/sys");
        dosplat::init(dosplat::drive_roots_from_env());
        fake::capture_stdout();
    }
    settings = {1, 3, 2};
    fake::push_key('Y');
    step(" ", [] {
        // The message takes 48 cells; the 49th checks that the cell after it is blank.
        EXPECT_EQ(cells(10, 1, 49), " * * * Can't open file: Permission denied * * *  ");
        EXPECT_EQ(cells(23, 0, 26), "Press any key to continue:");
    });
    save_config();
    EXPECT_EQ(settings.port, 1); // in force, though not saved
    EXPECT_EQ(waits, 1);
}

} // namespace
