// talliver_pc on a real terminal emulator: TALLIVER.CFG written by the save question of "C" and
// read at the next start, from the current directory or along PATH.
#include "tests/e2e/pc_commands.h"

#include <sys/stat.h>

#include <cerrno>

namespace e2e {
namespace {

// "C" from the menu up to the save question: the port and speed choices take the keys given and
// Enter, then the send-mode key.
testing::AssertionResult run_configure(Terminal &t, const std::string &port_keys,
                                       const std::string &speed_keys, const std::string &mode) {
    t.send("C");
    if (auto r = t.wait_text("Serial Port: ", 5, 0); !r) return r;
    t.send(port_keys + key::Enter);
    if (auto r = t.wait_text("Transfer Speed: ", 6, 0); !r) return r;
    t.send(speed_keys + key::Enter);
    if (auto r = t.wait_text("[Press T, B, or A]: ", 12, 7); !r) return r;
    t.send(mode);
    return t.wait_text_anywhere("Save configuration in file ");
}

// The save question on row 4 naming the file in the directory shown, cursor after it.
testing::AssertionResult wait_save_question(Terminal &t, const std::string &dir) {
    std::string q = "Save configuration in file " + dir + "\\TALLIVER.CFG? (Y/N) ";
    return t.wait_until(
        [&](const Snapshot &s) {
            return s.has_text_at(q, 4, 1) && s.cursor_row == 4 && s.cursor_col == 1 + int(q.size());
        },
        "\"" + q + "\" at row 4, column 1 with the cursor after it");
}

std::string settings_line(const char *com, const char *speed, const std::string &dir) {
    return std::string("Port: ") + com + "; Speed:" + speed + "; Directory [" + dir + "]";
}

// The send screen names the send mode in force.
testing::AssertionResult shows_send_mode(Terminal &t, const std::string &mode,
                                         const std::string &line) {
    t.send("S");
    if (auto r = t.wait_text("Sending Files Mode: " + mode, 2, 3); !r) return r;
    t.send(key::Esc);
    return wait_settings_line(t, line);
}

// A start in `cwd` takes the settings of `line` and the send mode `mode`; "Q" then ends it
// cleanly.
void expect_start_with(const std::string &cwd, std::vector<std::string> env,
                       const std::string &line, const std::string &mode) {
    TwoPortPc pc;
    pc.start(cwd, std::move(env));
    EXPECT_TRUE(wait_settings_line(pc.term(), line));
    EXPECT_TRUE(shows_send_mode(pc.term(), mode, line));
    EXPECT_TRUE(quit_cleanly(pc.term()));
}

class PcCfgFile : public testing::Test {
  protected:
    void SetUp() override {
        if (dos_path(base.path()).empty())
            GTEST_SKIP() << base.path() << " has no plain 8.3 form on this machine";
    }
    TempDir base{"/tmp", "E2"};
};

// "Y" writes the four settings as the four lines of the file, replacing what was there, and
// the next start in that directory takes them.
TEST_F(PcCfgFile, SavedSettingsAreTheFourLinesAndLoadAtTheNextStart) {
    struct Case {
        const char *name;
        const char *before; // the file already there, or null
        std::string port_keys, speed_keys;
        const char *mode_key;
        const char *bytes; // the file afterwards
        const char *com, *speed, *mode;
    };
    const std::string back4 = std::string(4, '\x7f');
    const Case cases[] = {
        {"COM1 115200 binary", nullptr, "", back4, "B", "0\r\n8\r\n1\r\n0\r\n", "COM1", "115200",
         "Forced to BINARY"},
        {"COM2 1200 text", nullptr, " ", std::string(3, '\x7f'), "T", "1\r\n0\r\n0\r\n0\r\n",
         "COM2", "  1200", "Forced to TEXT"},
        // The old file is longer: nothing of it may be left behind the new values.
        {"replaces a longer file", "1\r\n5\r\n0\r\n\r\n\r\n-1\r\n", " ", " ", "A",
         "0\r\n6\r\n2\r\n0\r\n", "COM1", " 38400", "Automatic Binary/Text"},
        // The dialog has no step for the classic link: the file's setting goes out as it came.
        {"keeps the classic link setting", "0\r\n3\r\n2\r\n1\r\n", "", "", "T",
         "0\r\n3\r\n0\r\n1\r\n", "COM1", "  9600", "Forced to TEXT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string cwd = base.make_dir(std::string("W") + std::to_string(&c - cases));
        std::string dir = dos_path(cwd);
        if (c.before) write_host_file(cwd + "/talliver.cfg", c.before);
        const std::string file = cwd + "/talliver.cfg";
        {
            TwoPortPc pc;
            pc.start(cwd);
            ASSERT_TRUE(wait_settings_line(pc.term(), "Port: "));
            ASSERT_TRUE(run_configure(pc.term(), c.port_keys, c.speed_keys, c.mode_key));
            // The header is drawn again first, its settings line showing what was chosen.
            EXPECT_TRUE(pc.term().wait_text(settings_line(c.com, c.speed, dir), 1, 1));
            ASSERT_TRUE(wait_save_question(pc.term(), dir));
            pc.term().send("y");
            EXPECT_TRUE(pc.term().wait_text("Configuration file written.", 10, 1));
            EXPECT_TRUE(pc.term().wait_text("Press any key to continue:", 23, 0));
            pc.term().send(" ");
            ASSERT_TRUE(wait_settings_line(pc.term(), settings_line(c.com, c.speed, dir)));
            EXPECT_EQ(read_host_file(file), std::optional<std::string>(c.bytes));
            EXPECT_EQ(host_names(cwd), std::vector<std::string>{"talliver.cfg"});
            EXPECT_TRUE(quit_cleanly(pc.term()));
        }
        expect_start_with(cwd, {}, settings_line(c.com, c.speed, dir), c.mode);
    }
}

// "N" goes straight back to the menu: no file, no key prompt, and the settings stay in force.
TEST_F(PcCfgFile, AnswerNoWritesNothing) {
    std::string cwd = base.make_dir("WORK");
    std::string dir = dos_path(cwd);
    TwoPortPc pc;
    pc.start(cwd);
    ASSERT_TRUE(wait_menu(pc.term(), main_screen(dir)));
    ASSERT_TRUE(run_configure(pc.term(), " ", " ", "T"));
    ASSERT_TRUE(wait_save_question(pc.term(), dir));
    pc.term().send("x"); // not an answer
    pc.term().send("n");
    std::string line = settings_line("COM2", " 12800", dir);
    EXPECT_TRUE(pc.term().wait_until(
        [&](const Snapshot &s) {
            return s.has_text_at(line, 1, 1) && s.has_text_at("Press:", 6, 22) &&
                   s.cursor_row == 6 && s.cursor_col == 29 &&
                   !s.contains("Press any key to continue:");
        },
        "the main menu at once, without the key prompt"));
    EXPECT_TRUE(host_names(cwd).empty());
    EXPECT_TRUE(shows_send_mode(pc.term(), "Forced to TEXT", line));
    EXPECT_TRUE(quit_cleanly(pc.term()));
    EXPECT_TRUE(host_names(cwd).empty());
}

// A directory in which creating a file fails with "Permission denied" for whoever runs the test:
// a directory without write permission stops an ordinary user, and sysfs refuses new files even
// to root. A probe file that could be created is removed again.
std::string unwritable_dir(const TempDir &base) {
    std::string ro = base.make_dir("RO");
    chmod(ro.c_str(), 0555);
    for (const std::string &dir : {ro, std::string("/sys"), std::string("/sys/kernel")}) {
        std::string probe = dir + "/talliver.cfg";
        int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            close(fd);
            unlink(probe.c_str());
            continue;
        }
        if (errno == EACCES) return dir;
    }
    return "";
}

TEST_F(PcCfgFile, SavingWhereNoFileCanBeCreatedShowsTheError) {
    std::string cwd = unwritable_dir(base);
    ASSERT_FALSE(cwd.empty()) << "no directory here refuses a new file with EACCES";
    std::string dir = dos_path(cwd);
    ASSERT_FALSE(dir.empty()) << cwd;
    TwoPortPc pc;
    pc.start(cwd);
    ASSERT_TRUE(wait_menu(pc.term(), main_screen(dir)));
    ASSERT_TRUE(run_configure(pc.term(), "", " ", "B"));
    ASSERT_TRUE(wait_save_question(pc.term(), dir));
    pc.term().send("Y");
    EXPECT_TRUE(pc.term().wait_text(" * * * Can't open file: Permission denied * * * ", 10, 1));
    EXPECT_TRUE(pc.term().wait_text("Press any key to continue:", 23, 0));
    EXPECT_FALSE(pc.term().snapshot().contains("Configuration file written."));
    pc.term().send(key::Enter);
    // Unsaved, but in force.
    std::string line = settings_line("COM1", " 12800", dir);
    EXPECT_TRUE(wait_settings_line(pc.term(), line));
    EXPECT_TRUE(shows_send_mode(pc.term(), "Forced to BINARY", line));
    EXPECT_TRUE(quit_cleanly(pc.term()));
    EXPECT_FALSE(read_host_file(cwd + "/talliver.cfg").has_value());
}

// Without a file in the current directory the first PATH directory holding one supplies the
// settings; a candidate too long for the 64-byte path buffer is passed over.
TEST_F(PcCfgFile, LoadedAlongPathWhenAbsentHere) {
    std::string cwd = base.make_dir("WORK");
    std::string dir = dos_path(cwd);
    std::string empty = base.make_dir("EMPTY");
    std::string first = base.make_dir("FIRST");
    std::string second = base.make_dir("longer-host-name"); // seen through its alias
    // C:\TMP\E2XXXXXX\LEVEL001\...\LEVEL006\TALLIVER.CFG has more than 63 characters.
    std::string deep = base.make_dir("LEVEL001/LEVEL002/LEVEL003/LEVEL004/LEVEL005/LEVEL006");
    write_host_file(first + "/TALLIVER.CFG", "1\r\n5\r\n0\r\n");
    write_host_file(second + "/talliver.cfg", "1 8\n");
    write_host_file(deep + "/talliver.cfg", "0\r\n0\r\n0\r\n");
    struct Case {
        const char *name;
        std::string path, here; // PATH; the file in the current directory ("" none)
        const char *com, *speed, *mode;
    };
    const Case cases[] = {
        {"found in the first PATH directory that has it", "/usr/bin:" + empty + ":" + first, "",
         "COM2", " 19200", "Forced to TEXT"},
        {"the order of PATH decides", second + ":" + first, "", "COM2", "115200",
         "Automatic Binary/Text"},
        {"the current directory comes first", first, "0\r\n4\r\n1\r\n", "COM1", " 12800",
         "Forced to BINARY"},
        {"a path too long is passed over", deep + ":" + second, "", "COM2", "115200",
         "Automatic Binary/Text"},
        {"none anywhere", "/usr/bin:/bin:" + empty, "", "COM1", "  9600", "Automatic Binary/Text"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(cwd + "/talliver.cfg");
        if (!c.here.empty()) write_host_file(cwd + "/talliver.cfg", c.here);
        expect_start_with(cwd, {"PATH=" + c.path}, settings_line(c.com, c.speed, dir), c.mode);
    }
}

// After a start that read the file along PATH, saving writes a new file here (the PATH copy is
// left alone), and that one is read at the next start from here.
TEST_F(PcCfgFile, SavingAfterAPathLoadWritesHere) {
    std::string cwd = base.make_dir("WORK");
    std::string dir = dos_path(cwd);
    std::string bin = base.make_dir("BIN");
    write_host_file(bin + "/talliver.cfg", "1\r\n5\r\n0\r\n");
    const std::string path = "PATH=/usr/bin:/bin:" + bin;
    {
        TwoPortPc pc;
        pc.start(cwd, {path});
        ASSERT_TRUE(wait_settings_line(pc.term(), settings_line("COM2", " 19200", dir)));
        ASSERT_TRUE(run_configure(pc.term(), "", "", "B")); // keep COM2 and 19200
        ASSERT_TRUE(wait_save_question(pc.term(), dir));
        pc.term().send("Y");
        EXPECT_TRUE(pc.term().wait_text("Configuration file written.", 10, 1));
        EXPECT_TRUE(pc.term().wait_text("Press any key to continue:", 23, 0));
        pc.term().send("Q"); // any key; not a command here
        ASSERT_TRUE(wait_settings_line(pc.term(), settings_line("COM2", " 19200", dir)));
        EXPECT_TRUE(quit_cleanly(pc.term()));
    }
    EXPECT_EQ(read_host_file(cwd + "/talliver.cfg"),
              std::optional<std::string>("1\r\n5\r\n1\r\n0\r\n"));
    EXPECT_EQ(read_host_file(bin + "/talliver.cfg"), std::optional<std::string>("1\r\n5\r\n0\r\n"));
    expect_start_with(cwd, {path}, settings_line("COM2", " 19200", dir), "Forced to BINARY");
}

// A hand-edited file with values outside their ranges: each such value takes its default, the
// others are taken, and nothing reads or programs outside a table or chip (the sanitizer build
// would report it on standard error and fail the exit status).
TEST_F(PcCfgFile, OutOfRangeValuesStartWithSensibleSettings) {
    struct Case {
        const char *file;
        const char *com, *speed, *mode;
        const char *speed_after_space; // the speed choice still steps within the table
    };
    const Case cases[] = {
        {"9\r\n40\r\n7\r\n", "COM1", "  9600", "Automatic Binary/Text", " 12800"},
        {"4\r\n9\r\n3\r\n", "COM1", "  9600", "Automatic Binary/Text", " 12800"},
        {"-1\r\n-1\r\n-1\r\n", "COM1", "  9600", "Automatic Binary/Text", " 12800"},
        {"32767 -32768 99999", "COM1", "  9600", "Automatic Binary/Text", " 12800"},
        {"1\r\n-3\r\n0\r\n", "COM2", "  9600", "Forced to TEXT", " 12800"},
        {"70000\r\n8\r\n1\r\n", "COM1", "115200", "Forced to BINARY", "  1200"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string cwd = base.make_dir(std::string("W") + std::to_string(&c - cases));
        std::string dir = dos_path(cwd);
        write_host_file(cwd + "/talliver.cfg", c.file);
        TwoPortPc pc;
        pc.start(cwd);
        std::string line = settings_line(c.com, c.speed, dir);
        EXPECT_TRUE(wait_settings_line(pc.term(), line));
        EXPECT_TRUE(shows_send_mode(pc.term(), c.mode, line));
        pc.term().send("C");
        EXPECT_TRUE(pc.term().wait_text(std::string("Serial Port: ") + c.com + ":", 5, 0));
        pc.term().send(key::Enter);
        EXPECT_TRUE(pc.term().wait_text(std::string("Transfer Speed: ") + c.speed, 6, 0));
        pc.term().send(" ");
        EXPECT_TRUE(
            pc.term().wait_text(std::string("Transfer Speed: ") + c.speed_after_space, 6, 0));
        pc.term().send(key::Esc);
        EXPECT_TRUE(pc.term().wait_text("[Press T, B, or A]: ", 12, 7));
        pc.term().send(key::Esc);
        EXPECT_TRUE(finish_configure(pc.term()));
        EXPECT_TRUE(wait_settings_line(pc.term(), line));
        EXPECT_TRUE(quit_cleanly(pc.term()));
    }
}

} // namespace
} // namespace e2e
