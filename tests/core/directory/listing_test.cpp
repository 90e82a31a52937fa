// The "D" and "G" commands over the fake layer and a scripted DOS: layout, sorting, filtering of
// the search results, and what "G" asks DOS to do with the typed text.
#include "common/app.h"
#include "directory/directory.h"
#include "layer/dos.h"
#include "tests/core/directory/listing_checks.h"
#include "tests/fakes/fake_layer.h"
#include "tests/fakes/scripted_dos.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using scripted::dos;
using scripted::Entry;

using listing::BL;
using listing::BR;
using listing::cell;
using listing::expect_frame;
using listing::TL;

class Listing : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::reset();
        fake::capture_stdout();
        scripted::reset("C:\\");
    }
    void TearDown() override { stdout = host_stdout; }
    // Runs one command or call; the checks that follow report on the host's output again.
    template <typename F> void run(F f) {
        f();
        stdout = host_stdout;
    }
    void list(uint16_t attribute) {
        run([&] { list_directory("*.*", attribute); });
    }
    FILE *host_stdout = stdout;
};

// ---- layout (the counts and widths are fs_test.cpp's table) ----

TEST_F(Listing, NoSubdirectoryShowsNothing) {
    dos.entries = {{".", DOS_ATTR_DIRECTORY}, {"A.TXT", DOS_ATTR_ARCHIVE}};
    list(DOS_ATTR_DIRECTORY);
    for (int r = 4; r <= 6; r++)
        EXPECT_EQ(fake::row_text(r), std::string(80, ' ')) << "row " << r;
}

// Only plain directories are listed for "G"; "." never, ".." always; files of every kind for "D".
TEST_F(Listing, EntriesKeptByAttribute) {
    dos.entries = {{"FILE.TXT", DOS_ATTR_ARCHIVE},
                   {".", DOS_ATTR_DIRECTORY},
                   {"SUB", DOS_ATTR_DIRECTORY},
                   {"ARCH", DOS_ATTR_DIRECTORY | DOS_ATTR_ARCHIVE},
                   {"RO", DOS_ATTR_DIRECTORY | DOS_ATTR_READONLY},
                   {"HID", DOS_ATTR_DIRECTORY | DOS_ATTR_HIDDEN},
                   {"SYS.BIN", DOS_ATTR_SYSTEM},
                   {"PLAIN", 0},
                   {"LOCKED.DOC", DOS_ATTR_READONLY | DOS_ATTR_ARCHIVE},
                   {"..", DOS_ATTR_DIRECTORY}};
    list(DOS_ATTR_DIRECTORY);
    EXPECT_EQ(dos.find_masks, std::vector<uint16_t>{DOS_ATTR_DIRECTORY});
    expect_frame(4, 6, 7, 8 + 5);
    EXPECT_SHOWN(5, 8, "..   ");
    EXPECT_SHOWN(6, 8, "sub  ");

    fake::reset();
    list(0);
    // Files found with no extra bits, in one column of width 12: hidden, system and directory
    // entries are left out by the search itself.
    EXPECT_SHOWN(5, 8, "file.txt  ");
    EXPECT_SHOWN(6, 8, "locked.doc");
    EXPECT_SHOWN(7, 8, "plain     ");
    EXPECT_EQ(cell(8, 6), BL);
}

// ---- sort ----

struct SortCase {
    const char *name;
    std::vector<std::string> in, out;
};
void PrintTo(const SortCase &c, std::ostream *os) {
    *os << c.name;
}

class Sort : public Listing, public ::testing::WithParamInterface<SortCase> {};

TEST_P(Sort, ByteOrder) {
    const SortCase &c = GetParam();
    char table[101][13] = {};
    for (size_t i = 0; i < c.in.size(); i++)
        strcpy(table[i], c.in[i].c_str());
    sort_names(table, static_cast<int16_t>(c.in.size()));
    std::vector<std::string> got(table, table + c.in.size());
    EXPECT_EQ(got, c.out);
}

std::vector<std::string> reversed_names(int n) {
    std::vector<std::string> v;
    for (int i = n - 1; i >= 0; i--)
        v.push_back("N" + std::to_string(1000 + i));
    return v;
}
std::vector<std::string> sorted_names(int n) {
    std::vector<std::string> v = reversed_names(n);
    return {v.rbegin(), v.rend()};
}

INSTANTIATE_TEST_SUITE_P(
    Names, Sort,
    ::testing::Values(
        SortCase{"one", {"A"}, {"A"}}, SortCase{"two_swapped", {"B", "A"}, {"A", "B"}},
        SortCase{"dots_digits_letters_underscore",
                 {"_X", "ZZ", "1A", "..", "A.TXT", "A"},
                 {"..", "1A", "A", "A.TXT", "ZZ", "_X"}},
        SortCase{"high_bytes_after_ascii", {"\x81X", "_A", "A"}, {"A", "_A", "\x81X"}},
        SortCase{"smallest_last", {"B", "C", "D", "E", "A"}, {"A", "B", "C", "D", "E"}},
        SortCase{"largest_first", {"E", "A", "B", "C", "D"}, {"A", "B", "C", "D", "E"}},
        SortCase{"reversed_hundred", reversed_names(100), sorted_names(100)},
        SortCase{"sorted_hundred", sorted_names(100), sorted_names(100)}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- "D" ----

TEST_F(Listing, DirectoryEscReturnsAtOnce) {
    dos.entries = {{"A.TXT", DOS_ATTR_ARCHIVE}};
    fake::push_keys("ab");
    fake::push_key(27);
    run(show_directory);
    EXPECT_TRUE(dos.finds.empty());
    for (int r = 5; r <= 8; r++)
        EXPECT_SHOWN(r, 10, std::string(61, ' '));
    EXPECT_SHOWN(23, 0, std::string(30, ' ')); // no key prompt
    EXPECT_FALSE(fake::keys_waiting());
}

struct WildcardCase {
    const char *name;
    const char *typed;
    const char *pattern;
};
void PrintTo(const WildcardCase &c, std::ostream *os) {
    *os << c.name;
}

class Wildcard : public Listing, public ::testing::WithParamInterface<WildcardCase> {};

TEST_P(Wildcard, ListsAndWaitsForAKey) {
    const WildcardCase &c = GetParam();
    dos.entries = {{"A.TXT", DOS_ATTR_ARCHIVE}};
    fake::push_keys(c.typed);
    fake::push_key(10);
    fake::push_key('k'); // the key prompt's key
    run(show_directory);
    EXPECT_EQ(dos.finds, std::vector<std::string>{c.pattern});
    EXPECT_EQ(dos.find_masks, std::vector<uint16_t>{0});
    EXPECT_SHOWN(5, 8, "a.txt"); // the prompt box was cleared before the listing
    EXPECT_SHOWN(5, 20, std::string(51, ' '));
    EXPECT_SHOWN(23, 0, "Press any key to continue:");
    EXPECT_FALSE(fake::keys_waiting());
}

INSTANTIATE_TEST_SUITE_P(Typed, Wildcard,
                         ::testing::Values(WildcardCase{"empty_means_all", "", "*.*"},
                                           WildcardCase{"as_typed", "*.txt", "*.txt"},
                                           WildcardCase{"with_path", "c:\\work\\?.t*",
                                                        "c:\\work\\?.t*"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Listing, DirectoryPromptAndNoFiles) {
    fake::push_keys("*.zzz");
    std::vector<std::string> prompt; // the screen while the editor waits for Enter
    fake::on_empty_keyboard = [&] {
        prompt = {fake::row_text(5), fake::row_text(6), fake::row_text(7), fake::row_text(8)};
        fake::push_key(10);
        fake::push_key('k');
        fake::on_empty_keyboard = nullptr;
    };
    run(show_directory);
    ASSERT_EQ(prompt.size(), 4u);
    EXPECT_EQ(static_cast<uint8_t>(prompt[0][10]), TL);
    EXPECT_EQ(static_cast<uint8_t>(prompt[3][70]), BR);
    EXPECT_EQ(prompt[1].substr(12, 25), "Enter Directory wildcard:");
    EXPECT_EQ(prompt[2].substr(12, 6), "*.zzz ");
    EXPECT_SHOWN(6, 8, "No files found.");
    EXPECT_SHOWN(23, 0, "Press any key to continue:");
}

// ---- "G" ----

struct GoCase {
    const char *name;
    std::vector<int> keys;
    std::vector<int> drives_set;
    std::vector<std::string> dirs;
    bool emptied;           // current_dir emptied for a redraw
    const char *error = ""; // why nothing changed, on row 2 until a key is pressed
};
void PrintTo(const GoCase &c, std::ostream *os) {
    *os << c.name;
}

std::vector<int> keys(const std::string &text, int end = 10) {
    std::vector<int> k(text.begin(), text.end());
    k.push_back(end);
    return k;
}

class Go : public Listing, public ::testing::WithParamInterface<GoCase> {};

TEST_P(Go, ChangesDriveAndDirectory) {
    const GoCase &c = GetParam();
    dos.present_drives = {0, 2, 25}; // A:, C:, Z:
    strcpy(name_buffer, "A:\\");     // left over from an earlier prompt
    strcpy(current_dir, "C:\\OLD");
    for (int k : c.keys)
        fake::push_key(k);
    std::string row2, row23;
    if (c.error[0]) {
        fake::on_empty_keyboard = [&] {
            row2 = fake::row_text(2);
            row23 = fake::row_text(23);
            fake::push_key('k');
            fake::on_empty_keyboard = nullptr;
        };
    }
    run(change_directory);
    EXPECT_EQ(dos.drives_set, c.drives_set);
    EXPECT_EQ(dos.dirs, c.dirs);
    EXPECT_EQ(current_dir[0] == 0, c.emptied);
    EXPECT_EQ(dos.finds, std::vector<std::string>{"*"});
    EXPECT_EQ(dos.find_masks, std::vector<uint16_t>{DOS_ATTR_DIRECTORY});
    if (c.error[0]) {
        std::string shown = std::string("    * * * ") + c.error + " * * * ";
        EXPECT_EQ(row2.substr(0, shown.size()), shown);
        EXPECT_EQ(row23.substr(0, 26), "Press any key to continue:");
    } else {
        EXPECT_SHOWN(23, 0, std::string(30, ' ')); // no key prompt
    }
    EXPECT_FALSE(fake::keys_waiting());
}

INSTANTIATE_TEST_SUITE_P(
    Typed, Go,
    ::testing::Values(GoCase{"subdirectory_upper_cased", keys("sub"), {}, {"SUB"}, true},
                      GoCase{"parent", keys(".."), {}, {".."}, true},
                      GoCase{"root", keys("c:\\"), {2}, {"C:\\"}, true},
                      GoCase{"other_drive_path", keys("z:\\temp"), {25}, {"Z:\\TEMP"}, true},
                      GoCase{"drive_only", keys("a:"), {0}, {}, true},
                      GoCase{
                          "missing_drive", keys("q:\\x"), {}, {}, true, "Drive Q: No such device"},
                      GoCase{"missing_directory",
                             keys("nosuch"),
                             {},
                             {"NOSUCH"},
                             true,
                             "NOSUCH: No such file or directory"},
                      GoCase{"digit_before_colon", keys("1:"), {}, {"1:"}, true},
                      GoCase{"ended_by_linefeed_key", keys("sub", 13), {}, {"SUB"}, true},
                      GoCase{"empty", keys(""), {}, {}, false},
                      GoCase{"cancelled", keys("a:", 27), {}, {}, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Listing, GoListsSubdirectoriesThenAsks) {
    dos.entries = {{"..", DOS_ATTR_DIRECTORY}, {"WORK", DOS_ATTR_DIRECTORY}};
    std::vector<std::string> before; // the screen when the editor first waits for a key
    int vrow = 0, vcol = 0;
    fake::on_empty_keyboard = [&] {
        for (int r = 4; r <= 8; r++)
            before.push_back(fake::row_text(r));
        vrow = fake::screen.vrow;
        vcol = fake::screen.vcol;
        fake::push_key(27);
        fake::on_empty_keyboard = nullptr;
    };
    run(change_directory);
    ASSERT_EQ(before.size(), 5u);
    EXPECT_EQ(static_cast<uint8_t>(before[0][6]), TL);
    EXPECT_EQ(before[1].substr(8, 6), "..    ");
    EXPECT_EQ(before[2].substr(8, 6), "work  ");
    EXPECT_EQ(static_cast<uint8_t>(before[1][40]), TL);
    EXPECT_EQ(static_cast<uint8_t>(before[4][70]), BR);
    EXPECT_EQ(before[2].substr(42, 24), "Enter Subdirectory name:");
    EXPECT_EQ(vrow, 7);
    EXPECT_EQ(vcol, 42);
    EXPECT_SHOWN(6, 42, "Enter Subdirectory name:"); // the prompt box stays
}

TEST_F(Listing, GoAcceptsTwentySevenCharacters) {
    std::string typed(30, 'x');
    fake::push_keys(typed);
    fake::push_key(10);
    run(change_directory);
    EXPECT_EQ(dos.dirs, std::vector<std::string>{std::string(27, 'X')});
}

} // namespace
