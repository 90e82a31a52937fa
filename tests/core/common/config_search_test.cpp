// Finding TALLIVER.CFG and the save question over the scripted DOS: every path looked at is
// recorded, so the PATH rules can be checked exactly.
#include "common/config.h"

#include "common/app.h"
#include "layer/layer.h"
#include "tests/core/common/core_test_util.h"

#include <cerrno>
#include <vector>

namespace {

using coretest::cells;
using coretest::CoreTest;

// Drives load_config and save_config over a scripted DOS that holds files in memory and records
// the paths probed and the files opened. A test fills scripted::dos and the globals, runs one
// call, then compares the records, the settings and the screen cells. The tables run many cases
// inside one test, so each pass calls SetUp again first; whatever a case scripts has to be set
// after that call. The search cases hold the PATH, the files present, the exact probes expected
// and the settings that result.
struct SearchCase {
    const char *name;
    const char *path_env;
    std::map<std::string, std::string> files;
    std::vector<std::string> probes;
    settings_record loaded;
};

TEST_F(CoreTest, ConfigSearchAlongPath) {
    // The drive and root take 3 characters, so 3 + 47 = 50, and the separator and 12-character
    // name bring it to 63; one more letter makes 64.
    const std::string d50 = "C:\\" + std::string(47, 'L'); // + "\" + name = 63: fits
    const std::string d51 = "C:\\" + std::string(48, 'M'); // 64: skipped
    const std::string p50 = d50 + "\\TALLIVER.CFG", p51 = d51 + "\\TALLIVER.CFG";
    // The entry that is too long comes first, so the search must pass over it and still reach the
    // next. The string is named because the case keeps only its c_str() pointer.
    const std::string long_path = d51 + ";" + d50;
    // A backslash is added unless the entry already ends in a backslash, a slash or a colon: "C:"
    // gives C:TALLIVER.CFG, the current directory of that drive. The first case expects no probes,
    // since a file that opens in the current directory ends the search before it begins.
    const SearchCase cases[] = {
        {"current directory first", "C:\\A", {{"TALLIVER.CFG", "1 5 0"}}, {}, {1, 5, 0}},
        {"separators",
         "A:\\;C:;D:/X/;E:\\DIR;F:\\GOT",
         {{"F:\\GOT\\TALLIVER.CFG", "2\n1\n1\n"}},
         {"TALLIVER.CFG", "A:\\TALLIVER.CFG", "C:TALLIVER.CFG", "D:/X/TALLIVER.CFG",
          "E:\\DIR\\TALLIVER.CFG", "F:\\GOT\\TALLIVER.CFG"},
         {2, 1, 1}},
        {"first directory holding it wins",
         "C:\\ONE;C:\\TWO",
         {{"C:\\ONE\\TALLIVER.CFG", "1"}, {"C:\\TWO\\TALLIVER.CFG", "2"}},
         {"TALLIVER.CFG", "C:\\ONE\\TALLIVER.CFG"},
         {1, 1, 1}},
        {"empty entries skipped",
         ";;C:\\A;",
         {{"C:\\A\\TALLIVER.CFG", "3"}},
         {"TALLIVER.CFG", "C:\\A\\TALLIVER.CFG"},
         {3, 1, 1}},
        {"candidate longer than the path buffer skipped",
         long_path.c_str(),
         {{p50, "2 2 2"}, {p51, "1 1 1"}},
         {"TALLIVER.CFG", p50},
         {2, 2, 2}},
        {"nowhere",
         "C:\\X;D:\\",
         {},
         {"TALLIVER.CFG", "C:\\X\\TALLIVER.CFG", "D:\\TALLIVER.CFG"},
         {1, 1, 1}},
        {"no PATH", nullptr, {}, {"TALLIVER.CFG"}, {1, 1, 1}},
    };
    for (const SearchCase &c : cases) {
        SetUp();
        settings = {1, 1, 1};
        scripted::dos.path_env = c.path_env;
        scripted::dos.files = c.files;
        load_config();
        // The whole list is compared, so an extra probe, a missing one or a changed order fails.
        EXPECT_EQ(scripted::dos.probes, c.probes) << c.name;
        EXPECT_EQ(settings.port, c.loaded.port) << c.name;
        EXPECT_EQ(settings.speed, c.loaded.speed) << c.name;
        EXPECT_EQ(settings.send_mode, c.loaded.send_mode) << c.name;
        EXPECT_EQ(scripted::dos.opens.front(), "r TALLIVER.CFG") << c.name;
    }
}

// Each value is judged alone, so a bad one does not stop those after it: the twenty-digit port
// becomes 0 while 2 and 1 still load. Cut to 16 bits, 65537 would be 1 and 65540 would be 4, both
// in range, so the check has to see the full number.
TEST_F(CoreTest, ConfigValuesOutOfRangeTakeTheirDefaults) {
    struct Case {
        const char *content;
        settings_record loaded;
    } cases[] = {
        {"9\n40\n7\n", {0, 3, 2}},
        {"-1 -1 -1", {0, 3, 2}},
        {"4 9 3", {0, 3, 2}},
        {"3 8 0", {3, 8, 0}},
        {"65537\n65540\n65538", {0, 3, 2}}, // not wrapped into range through 16 bits
        {"99999999999999999999 2 1", {0, 2, 1}},
        {"2 -32768 1", {2, 3, 1}},
    };
    for (const Case &c : cases) {
        SetUp();
        scripted::dos.files = {{"TALLIVER.CFG", c.content}};
        load_config();
        EXPECT_EQ(settings.port, c.loaded.port) << c.content;
        EXPECT_EQ(settings.speed, c.loaded.speed) << c.content;
        EXPECT_EQ(settings.send_mode, c.loaded.send_mode) << c.content;
    }
}

TEST_F(CoreTest, SaveQuestionNamesTheDirectory) {
    struct Case {
        const char *dir, *line;
    } cases[] = {
        {"C:\\UTIL", "Save configuration in file C:\\UTIL\\TALLIVER.CFG? (Y/N) "},
        {"C:\\", "Save configuration in file C:\\TALLIVER.CFG? (Y/N) "},
        {"", "Save configuration in file \\TALLIVER.CFG? (Y/N) "}, // unreadable directory
        // The longest settings-line form is cut again, so the question stays inside the frame.
        {"C:\\...\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDD",
         "Save configuration in file C:\\...\\BBBBBBBB\\CCCCCCCC\\DDDD\\TALLIVER.CFG? (Y/N) "},
    };
    for (const Case &c : cases) {
        SetUp();
        strcpy(current_dir, c.dir);
        // With the directory query failing, the question has to use the text just put in
        // current_dir.
        scripted::dos.cwd_fails = true;
        // The check runs while save_config waits for the answer, when the question is on the
        // screen; n is then delivered.
        step("n", [&] { EXPECT_EQ(cells(4, 1, int(strlen(c.line))), c.line); });
        save_config();
        EXPECT_EQ(scripted::dos.opens.size(), 0u); // "N": nothing is written
        // The row for "Press any key" stays blank, and the one wait counted is the question
        // itself.
        EXPECT_EQ(cells(23, 0, 5), "     ");
        EXPECT_EQ(waits, 1);
    }
}

// A positive create_errno is shown as the system's error text. With -1 the line comes from
// hard_error_code instead, where 0 gives Write Protected and 2 gives Drive Not Ready.
TEST_F(CoreTest, SaveFailureShowsTheErrorLine) {
    struct Case {
        int error_number;
        int16_t hard_code;
        std::string line;
    } cases[] = {
        {EACCES, 0, " * * * Can't open file: Permission denied * * * "},
        {EROFS, 0, " * * * Can't open file: Read-only file system * * * "},
        {-1, 0, " * * * Write Protected * * * "},
        {-1, 2, " * * * Drive Not Ready * * * "},
    };
    for (const Case &c : cases) {
        SetUp();
        scripted::dos.create_errno = c.error_number;
        hard_error_code = c.hard_code; // as the critical-error handler leaves it
        settings = {1, 3, 2};
        fake::push_key('y');
        step(" ", [&] {
            EXPECT_EQ(cells(10, 1, int(c.line.size())), c.line);
            EXPECT_EQ(cells(23, 0, 26), "Press any key to continue:");
        });
        save_config();
        // Exactly one open is expected, so a failed create is not tried again.
        EXPECT_EQ(scripted::dos.opens, std::vector<std::string>{"wb TALLIVER.CFG"});
        // The settings line shows the new values despite the failure: port counts from 0, so 1 is
        // COM2, and speed 3 is 9600.
        EXPECT_EQ(cells(1, 1, 25), "Port: COM2; Speed:  9600;");
        EXPECT_EQ(settings.port, 1); // in force, though not saved
    }
}

} // namespace
