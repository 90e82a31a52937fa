// The "D" and "G" commands on real host directories through the DOS stand-in: 8.3 names and
// aliases, attribute 16 searches, change of directory and drive.
#include "common/app.h"
#include "directory/directory.h"
#include "layer/dos.h"
#include "platform/dos_posix/dos_platform.h"
#include "tests/core/directory/listing_checks.h"
#include "tests/fakes/fake_layer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

void touch(const fs::path &p) {
    std::ofstream(p) << "x";
}

// Every name shown in the listing area (rows 5 to 19, left of column `cols`), split at blanks
// and frame characters.
std::vector<std::string> listed_names(int cols = 80) {
    std::vector<std::string> names;
    for (int r = 5; r <= 19; r++) {
        std::string word;
        for (unsigned char c : fake::row_text(r).substr(0, cols) + " ") {
            if (c > ' ' && c < 127) {
                word += static_cast<char>(c);
            } else if (!word.empty()) {
                names.push_back(word);
                word.clear();
            }
        }
    }
    return names;
}

std::string current() {
    char buf[80] = "";
    dos_get_current_dir(buf, sizeof buf);
    return buf;
}

class Directories : public ::testing::Test {
  protected:
    void SetUp() override {
        host_cwd = fs::current_path();
        char tmpl[] = "/tmp/talliver-dirtest-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base = tmpl;
        work = base / "work";
        other = base / "other";
        fs::create_directories(work);
        fs::create_directories(other / "inner");
        for (char d = 'A'; d <= 'Z'; d++)
            unsetenv((std::string("TALLIVER_DRIVE_") + d).c_str());
        setenv("TALLIVER_DRIVE_W", work.c_str(), 1);
        setenv("TALLIVER_DRIVE_X", other.c_str(), 1);
        fake::reset();
    }
    void TearDown() override {
        stdout = host_stdout;
        fs::current_path(host_cwd);
        unsetenv("TALLIVER_DRIVE_W");
        unsetenv("TALLIVER_DRIVE_X");
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    // Starts the DOS stand-in from the host's current directory, then moves to a DOS directory
    // ("W:\\SUB") the way a user would have before the command.
    void start_in(const char *dos_dir) {
        fs::current_path(work);
        dosplat::init(dosplat::drive_roots_from_env());
        fake::capture_stdout();
        ASSERT_EQ(dos_set_drive(dos_dir[0] - 'A') > 0, true);
        ASSERT_EQ(dos_change_dir(dos_dir), 0) << dos_dir;
    }
    template <typename F> void run(F f) {
        f();
        stdout = host_stdout;
    }
    void list_files(const char *typed) {
        fake::push_keys(typed);
        fake::push_key(10);
        fake::push_key('k');
        run(show_directory);
    }
    void go(const std::string &typed) {
        fake::reset();
        fake::capture_stdout();
        strcpy(current_dir, "C:\\SHOWN");
        fake::push_keys(typed);
        fake::push_key(10);
        fake::push_key('k'); // dismisses the reason of a change that failed
        run(change_directory);
    }
    fs::path host_cwd, base, work, other;
    FILE *host_stdout = stdout;
};

// One case per count and width of names: the frame, every name at its place, and what else
// shows.
struct CountCase {
    const char *name;
    int files; // made in reverse order of their numbers
    const char *format;
    const char *typed; // at the wildcard prompt
    int bottom, right; // the whole frame from (4, 6) to here; 0: not drawn whole
    int width;         // every name at its row and column, columns this wide; 0: not checked
    std::vector<std::pair<std::pair<int, int>, std::string>> expect; // (row, col) -> text
};
void PrintTo(const CountCase &c, std::ostream *os) {
    *os << c.name;
}

class Counts : public Directories, public ::testing::WithParamInterface<CountCase> {};

TEST_P(Counts, Layout) {
    const CountCase &c = GetParam();
    for (int i = c.files - 1; i >= 0; i--) {
        char name[32];
        snprintf(name, sizeof name, c.format, i);
        touch(work / name);
    }
    start_in("W:\\");
    list_files(c.typed);
    if (c.bottom) listing::expect_frame(4, 6, c.bottom, c.right);
    for (int i = 0; c.width && i < c.files; i++) {
        char name[32];
        snprintf(name, sizeof name, c.format, i);
        EXPECT_SHOWN(5 + i % 15, 8 + c.width * (i / 15), name) << "name " << i;
    }
    for (const auto &[pos, text] : c.expect)
        EXPECT_SHOWN(pos.first, pos.second, text) << "at " << pos.first << "," << pos.second;
    EXPECT_EQ(fake::screen.cur_attr, 0x07);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Counts,
    ::testing::Values(
        CountCase{"one", 1, "only%d.c", "*.*", 6, 8 + 7 + 2, 0, {{{5, 8}, "only0.c"}}},
        CountCase{"twenty_in_two_columns",
                  20,
                  "name%04d.txt",
                  "", // all files
                  20,
                  36,
                  14,
                  {{{10, 22}, "            "}, // the second column is shorter
                   {{23, 0}, "Press any key to continue:"}}},
        CountCase{"hundred_in_seven_columns",
                  100,
                  "file%04d",
                  "*.*",
                  20,
                  8 + 10 * 7,
                  10,
                  {{{15, 68}, "        "}}}, // the last column holds 10
        CountCase{"hundred_and_one",
                  101,
                  "file%04d",
                  "*.*",
                  0,
                  0,
                  0,
                  {{{5, 8}, "More than 100 files."}, {{4, 6}, " "}, {{6, 8}, "        "}}},
        // Width 14 and 7 columns: the sixth column starts at 78 and the rest is cut off.
        CountCase{"wide_listing_cut_at_79",
                  100,
                  "name%04d.txt",
                  "*.*",
                  0,
                  0,
                  0,
                  {{{4, 6}, "\xc9"},
                   {{4, 79}, "\xcd"},
                   {{20, 79}, "\xcd"},
                   {{5, 64}, "name0060.txt"},
                   {{5, 78}, "na"}, // name 75
                   {{14, 78}, "na"}}},
        CountCase{"none",
                  0,
                  "",
                  "*.*",
                  0,
                  0,
                  0,
                  {{{6, 8}, "No files found."}, {{5, 0}, std::string(80, ' ')}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Directories, FilesWithAndWithoutExtensionAndAliases) {
    touch(work / "readme");
    touch(work / "a.txt");
    touch(work / "Long File Name.txt");
    touch(work / ".hidden");
    fs::create_directories(work / "sub");
    start_in("W:\\");
    list_files("");
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"a.txt", "longfi~1.txt", "readme"}));
}

TEST_F(Directories, GoListsPlainSubdirectoriesWithParentFirst) {
    fs::path sub = work / "sub";
    for (const char *d : {"beta", "alpha", "0day", "_under", ".hidden", "Long Directory"})
        fs::create_directories(sub / d);
    touch(sub / "file");
    touch(sub / "text.txt");
    start_in("W:\\SUB");
    go("");                     // list, then Enter on an empty line: nothing changes
    EXPECT_EQ(listed_names(40), // the prompt box covers columns 40 to 70
              (std::vector<std::string>{"..", "0day", "alpha", "beta", "longdi~1", "_under"}));
    EXPECT_EQ(current(), "W:\\SUB");
    EXPECT_STREQ(current_dir, "C:\\SHOWN"); // an empty input leaves it
}

TEST_F(Directories, NoParentAtARoot) {
    fs::create_directories(work / "alpha");
    start_in("W:\\");
    go("");
    EXPECT_EQ(listed_names(40), std::vector<std::string>{"alpha"});

    go("c:\\");
    go("");
    std::vector<std::string> root = listed_names(40);
    EXPECT_FALSE(root.empty());
    for (const std::string &n : root)
        EXPECT_NE(n, "..");
}

TEST_F(Directories, StartsInTheHostDirectory) {
    fs::current_path(work);
    dosplat::init(dosplat::drive_roots_from_env());
    fake::capture_stdout();
    EXPECT_EQ(current().substr(0, 3), "C:\\");
    go("..");
    EXPECT_EQ(fs::current_path(), fs::canonical(base));
}

TEST_F(Directories, GoChangesDirectoryAndDrive) {
    fs::create_directories(work / "Alpha" / "deep");
    start_in("W:\\");

    struct Step {
        const char *typed;
        const char *dir; // current drive and directory afterwards
    } steps[] = {
        {"aLpHa", "W:\\ALPHA"},      // any case
        {"DEEP", "W:\\ALPHA\\DEEP"}, //
        {"..", "W:\\ALPHA"},         //
        {"nosuch", "W:\\ALPHA"},     // no such directory: nothing changes (a key dismisses why)
        {"x:\\inner", "X:\\INNER"},  // another drive and its directory
        {"w:", "W:\\ALPHA"},         // back to a drive: its own current directory
        {"q:\\inner", "W:\\ALPHA"},  // a missing drive changes nothing
        {"q:", "W:\\ALPHA"},         //
        {"c:\\", "C:\\"},            //
        {"w:\\", "W:\\"},            //
    };
    for (const Step &s : steps) {
        go(s.typed);
        EXPECT_EQ(current(), s.dir) << "after " << s.typed;
        EXPECT_STREQ(current_dir, "") << "after " << s.typed;
    }
    EXPECT_EQ(fs::current_path(), fs::canonical(work)); // the host follows the current drive
}

TEST_F(Directories, DriveLetterWithARelativePath) {
    start_in("W:\\");
    go("x:inner"); // selects X:, then changes relative to its current directory
    EXPECT_EQ(current(), "X:\\INNER");
    EXPECT_EQ(fs::current_path(), fs::canonical(other / "inner"));
}

} // namespace
