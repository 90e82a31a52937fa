// talliver_pc on a real terminal emulator: "D" lists files sorted in columns inside a frame,
// "G" lists subdirectories and changes directory and drive.
#include "tests/e2e/pc_commands.h"

namespace e2e {
namespace {

void touch(const std::string &path) {
    write_host_file(path, "x");
}

// Files in `dir` named by `format` with the numbers 0 to count - 1; their names, in that order.
std::vector<std::string> touch_numbered(const std::string &dir, const char *format, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) {
        char name[16];
        snprintf(name, sizeof name, format, i);
        touch(dir + "/" + name);
        names.push_back(name);
    }
    return names;
}

class PcDirCmd : public testing::Test {
  protected:
    void SetUp() override {
        cwd = base.make_dir("WORK");
        dir = dos_path(cwd);
        if (dir.empty()) GTEST_SKIP() << cwd << " has no plain 8.3 form on this machine";
    }
    // "D" with the wildcard typed (Enter alone: all files), up to the key prompt.
    testing::AssertionResult list(Terminal &t, const std::string &wildcard) {
        t.send("D");
        if (auto r = t.wait_text("Enter Directory wildcard:", 6, 12); !r) return r;
        if (auto r = t.wait_cursor(7, 12); !r) return r;
        t.send(wildcard + key::Enter);
        return t.wait_text("Press any key to continue:", 23, 0);
    }
    // What "D" leaves on the screen for the key: the names listed.
    ScreenModel listing_screen(const std::vector<std::string> &names) const {
        ScreenModel m = header_only(dir);
        put_listing(m, names);
        put_key_prompt(m);
        return m;
    }
    testing::AssertionResult shows(Terminal &t, const ScreenModel &m) {
        Snapshot s = t.snapshot();
        return screen_matches(s, m);
    }
    TempDir base{"/tmp", "E2"};
    std::string cwd, dir;
};

// Twenty files, the longest name 12 characters: 15 rows in column 8, 5 more in column 22, the
// frame from row 4, column 6 to row 20, column 36. Sorted by the upper-case byte order (digits,
// then letters, then "_"), shown in lower case; directories and hidden files are not listed.
TEST_F(PcDirCmd, TwentyFilesShowTheExampleLayout) {
    const char *host[] = {"zebra.txt",  "README",  "Makefile",     "_last.c",   "123.dat",
                          "a.b",        "alpha.c", "longname.doc", "MIXED.Txt", "b",
                          "config.sys", "q1",      "notes.md",     "z9",        "data.csv",
                          "x-y.z",      "beta.h",  "apple.pie",    "k",         "0"};
    for (const char *h : host)
        touch(cwd + "/" + h);
    base.make_dir("WORK/subdir");
    base.make_dir("WORK/sub.dir");
    touch(cwd + "/.hidden");
    const std::vector<std::string> shown = {
        "0",          "123.dat",  "a.b",   "alpha.c",      "apple.pie", "b",         "beta.h",
        "config.sys", "data.csv", "k",     "longname.doc", "makefile",  "mixed.txt", "notes.md",
        "q1",         "readme",   "x-y.z", "z9",           "zebra.txt", "_last.c"};
    Pc pc;
    pc.start(cwd);
    ASSERT_TRUE(wait_menu(pc.term, main_screen(dir)));
    ASSERT_TRUE(list(pc.term, ""));
    EXPECT_TRUE(shows(pc.term, listing_screen(shown)));
    // The layout of the example, spelled out.
    Snapshot s = pc.term.snapshot();
    EXPECT_EQ(s.text(4, 6, 1), "╔");
    EXPECT_EQ(s.text(20, 36, 1), "╝");
    EXPECT_TRUE(s.has_text_at("0 ", 5, 8));
    EXPECT_TRUE(s.has_text_at("q1 ", 19, 8));
    EXPECT_TRUE(s.has_text_at("readme ", 5, 22));
    EXPECT_TRUE(s.has_text_at("_last.c ", 9, 22));
    pc.term.send(key::Enter);
    EXPECT_TRUE(wait_menu(pc.term, main_screen(dir)));
}

// 100 files fill 7 columns of 15 rows, the last holding 10; one more and the listing gives way
// to "More than 100 files."; a listing wider than the screen is cut at its right edge.
TEST_F(PcDirCmd, HundredFilesFillSevenColumnsAndMoreAreRefused) {
    const std::vector<std::string> shown = touch_numbered(cwd, "f%03d.txt", 100);
    Pc pc;
    pc.start(cwd);
    ASSERT_TRUE(wait_menu(pc.term, main_screen(dir)));
    ASSERT_TRUE(list(pc.term, ""));
    EXPECT_TRUE(shows(pc.term, listing_screen(shown)));
    EXPECT_TRUE(pc.term.snapshot().has_text_at("f099.txt ", 14, 68));
    EXPECT_EQ(pc.term.snapshot().text(20, 78, 1), "╝");
    pc.term.send(key::Enter);
    ASSERT_TRUE(wait_menu(pc.term, main_screen(dir)));

    touch(cwd + "/f100.txt");
    ASSERT_TRUE(list(pc.term, "*.TXT"));
    ScreenModel more = header_only(dir);
    more.put(5, 8, "More than 100 files.");
    put_key_prompt(more);
    EXPECT_TRUE(shows(pc.term, more));
    pc.term.send(key::Enter);
    ASSERT_TRUE(wait_menu(pc.term, main_screen(dir)));

    // Names of 12 characters: the 7 columns of 14 would reach column 106. What lies right of
    // column 79 is cut off and the rest keeps its place. The wildcard may name a directory.
    std::string wide = base.make_dir("WORK/wide");
    const std::vector<std::string> long_names = touch_numbered(wide, "longname.%03d", 100);
    ASSERT_TRUE(list(pc.term, "wide\\*.*"));
    EXPECT_TRUE(shows(pc.term, listing_screen(long_names)));
    EXPECT_TRUE(pc.term.snapshot().has_text_at("longname.060", 5, 64));
    EXPECT_EQ(pc.term.snapshot().text(5, 78, 2), "lo") << "the sixth column, cut";
    pc.term.send(key::Enter);
    EXPECT_TRUE(wait_menu(pc.term, main_screen(dir)));
}

// Host names that are not 8.3 names, or not unique once upper-cased, are listed as their
// aliases, numbered in host-name order; a wildcard that matches nothing says so.
TEST_F(PcDirCmd, HostNamesThatAreNot83ShowTheirAliases) {
    for (const char *h : {"longfilename.txt", "longfile-two.txt", "two words.doc", "Data.TXT",
                          "data.txt", "README.md", "archive.tar.gz"})
        touch(cwd + "/" + h);
    struct Case {
        const char *wildcard;
        std::vector<std::string> shown; // empty: "No files found."
    };
    const Case cases[] = {
        {"",
         {"archiv~1.gz", "data~1.txt", "data~2.txt", "longfi~1.txt", "longfi~2.txt", "readme.md",
          "twowor~1.doc"}},
        {"long*.txt", {"longfi~1.txt", "longfi~2.txt"}},
        {"*.xyz", {}},
    };
    Pc pc;
    pc.start(cwd);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("wildcard \"") + c.wildcard + "\"");
        ASSERT_TRUE(wait_menu(pc.term, main_screen(dir)));
        ASSERT_TRUE(list(pc.term, c.wildcard));
        ScreenModel m = header_only(dir);
        if (c.shown.empty())
            m.put(6, 8, "No files found.");
        else
            put_listing(m, c.shown);
        put_key_prompt(m);
        EXPECT_TRUE(shows(pc.term, m));
        pc.term.send(key::Enter);
    }
    // ESC at the prompt lists nothing and needs no key.
    ASSERT_TRUE(wait_menu(pc.term, main_screen(dir)));
    pc.term.send("D");
    ASSERT_TRUE(pc.term.wait_text("Enter Directory wildcard:", 6, 12));
    pc.term.send(std::string("*.*") + key::Esc);
    EXPECT_TRUE(wait_menu(pc.term, main_screen(dir)));
}

// "G" step by step: each step types a name at the prompt, after the listing of the directory it
// starts from, and ends at the menu with the settings line showing the directory now current.
TEST_F(PcDirCmd, GoListsSubdirectoriesAndChangesDirectoryAndDrive) {
    for (const char *d : {"alpha/inner", "Beta", "1dir", ".hidden", "gamma.dir", "longdirname"})
        base.make_dir(std::string("WORK/") + d);
    touch(cwd + "/plain"); // a file without extension: matched by "*", not a directory
    touch(cwd + "/notes.txt");
    TempDir other{"/tmp", "E2D"}; // drive D:
    other.make_dir("disk1");
    other.make_dir("disk2/deeper");
    touch(other.path() + "/file");

    struct Step {
        const char *typed;
        std::vector<std::string> listed; // what "G" lists first; {"?"}: not checked
        std::string after;               // the directory shown afterwards
        std::string error = "";          // why nothing changed, on row 2 until a key
    };
    const std::string work = dir, root = "C:\\";
    const std::vector<std::string> in_work = {"..", "1dir", "alpha", "beta", "longdi~1"};
    const Step steps[] = {
        {"alpha", in_work, work + "\\ALPHA"},
        {"..", {"..", "inner"}, work},
        {"longdi~1", in_work, work + "\\LONGDI~1"}, // an alias: the header shows it
        {"..", {".."}, work},
        {"bEtA", in_work, work + "\\BETA"},
        {"nosuch", {".."}, work + "\\BETA", "NOSUCH: No such file or directory"},
        {"", {".."}, work + "\\BETA"}, // Enter alone changes nothing
        {"d:", {".."}, "D:\\"},        // the drive, at its current directory
        {"disk2\\deeper", {"disk1", "disk2"}, "D:\\DISK2\\DEEPER"},
        {"c:", {".."}, work + "\\BETA"}, // back to C:'s current directory
        {"d:..", {".."}, "D:\\DISK2"},
        {"c:\\", {"..", "deeper"}, root},
        {"q:\\", {"?"}, root, "Drive Q: No such device"}, // no drive Q: nothing changes
        {"d:\\disk1", {"?"}, "D:\\DISK1"},
    };
    Pc pc;
    pc.start(cwd, {"TALLIVER_DRIVE_D=" + other.path()});
    ASSERT_TRUE(wait_menu(pc.term, main_screen(dir)));
    std::string now = dir;
    for (const Step &st : steps) {
        SCOPED_TRACE(std::string("typed \"") + st.typed + "\" in " + now);
        pc.term.send("G");
        ScreenModel m = header_only(now);
        if (!st.listed.empty() && st.listed[0] != "?") put_listing(m, st.listed);
        m.frame(5, 40, 8, 70, 2);
        m.put(6, 42, "Enter Subdirectory name:");
        if (st.listed.empty() || st.listed[0] != "?") {
            ASSERT_TRUE(pc.term.wait_until(
                [&](const Snapshot &s) {
                    return s.cursor_row == 7 && s.cursor_col == 42 && screen_matches(s, m);
                },
                "the subdirectories and the prompt, cursor at row 7, column 42"))
                << screen_matches(pc.term.snapshot(), m).message();
        } else {
            ASSERT_TRUE(pc.term.wait_text("Enter Subdirectory name:", 6, 42));
            ASSERT_TRUE(pc.term.wait_cursor(7, 42));
            // At a drive's root there is no "..", which would stand first.
            EXPECT_FALSE(pc.term.snapshot().has_text_at("..", 5, 8)) << pc.term.snapshot().dump();
        }
        pc.term.send(std::string(st.typed) + key::Enter);
        if (!st.error.empty()) {
            ASSERT_TRUE(pc.term.wait_text(" * * * " + st.error + " * * * ", 2, 3));
            ASSERT_TRUE(pc.term.wait_text("Press any key to continue:", 23, 0));
            pc.term.send("k");
        }
        ASSERT_TRUE(wait_menu(pc.term, main_screen(st.after)));
        now = st.after;
    }
}

} // namespace
} // namespace e2e
