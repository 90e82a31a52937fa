// TALLIVER.COM on DOSBox: the DOS platform checked inside DOS; the main screen, the loopback
// test on DOSBox's UART and the exit; and the DOS program against the Linux program over
// DOSBox's null-modem port: the connection test, and files both ways in binary and text mode,
// byte for byte, with their dates; batches that turn around at once, each on the fast link;
// binary files over DOSBox's own framing (`dosbox:`, `dosbox-listen:`) with its default
// settings, and the notice a plain `tcp:` line shows when DOSBox frames its bytes.
#include "tests/dosbox/dosbox_session.h"
#include "tests/e2e/pc_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace {

using dosbox::Options;
using dosbox::read_file;
using dosbox::Session;
using namespace std::chrono_literals;

const std::string dos_dir = TALLIVER_DOS_DIR;
const std::string work_dir = DOSBOX_WORK_DIR;

void write_file(const std::string &path, const std::string &data, time_t mtime = 0) {
    std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
    if (mtime) {
        timespec times[2] = {{mtime, 0}, {mtime, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
}

time_t mtime_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// Bytes a transfer must carry unchanged: every byte value, the null-modem's escape byte 0xFF
// in runs (odd, even, longer than a packet, and before each state byte's value), the line ends
// and Ctrl-Z. High bytes first, so the automatic mode sends binary.
std::string binary_data(size_t n, uint32_t seed) {
    std::string s = std::string(10, '\xFF');
    for (int i = 255; i >= 0; i--)
        s += char(i);
    for (int run : {1, 2, 3, 200})
        s += std::string(size_t(run), '\xFF') + "A";
    for (char state = 0; state < 8; state++)
        s += std::string("\xFF") + state;
    s += "\r\n\x1a\r\r\n\n";
    while (s.size() < n) {
        seed = seed * 1103515245u + 12345u;
        s += char(seed >> 16);
    }
    s.resize(n);
    return s;
}

// Equal contents, or where they part.
testing::AssertionResult same_bytes(const std::string &got_path, const std::string &want) {
    std::string got = read_file(got_path);
    if (got == want) return testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        i++;
    return testing::AssertionFailure() << got_path << ": " << got.size() << " bytes, expected "
                                       << want.size() << "; first difference at offset " << i;
}

// Whether the DOS underneath gives a file the date and time it is asked to (DOSBox 0.74 answers
// 5701h with success and changes nothing), from a run of DOSCHECK.COM.
bool dos_sets_file_times() {
    static int known = -1;
    if (known >= 0) return known == 1;
    e2e::TempDir drive;
    std::filesystem::create_directory(drive.path() + "/SUB");
    std::filesystem::copy_file(dos_dir + "/DOSCHECK.COM", drive.path() + "/DOSCHECK.COM");
    {
        Session s({drive.path(), {"DOSCHECK.COM"}, false, 0});
        if (s.started()) s.wait_exit(30s);
    }
    known = read_file(drive.path() + "/RESULT.TXT").find("info stamp honoured yes") !=
            std::string::npos;
    return known == 1;
}

// The packed DOS date and time of a host time, in UTC as both sides are run.
std::pair<uint16_t, uint16_t> dos_stamp(time_t t) {
    tm u;
    gmtime_r(&t, &u);
    uint16_t date = uint16_t((u.tm_year - 80) << 9 | (u.tm_mon + 1) << 5 | u.tm_mday);
    uint16_t time = uint16_t(u.tm_hour << 11 | u.tm_min << 5 | u.tm_sec / 2);
    return {date, time};
}

// A row of the transfer table's history (rows 5 to 17) showing name and "Complete".
bool completed(const e2e::Snapshot &s, const std::string &name) {
    for (int r = 5; r <= 17; r++) {
        std::string row = s.row_text(r);
        if (row.find(name) != std::string::npos && row.find("Complete") != std::string::npos)
            return true;
    }
    return false;
}

bool at_menu(const e2e::Snapshot &s) {
    return s.has_text_at("Press:", 6, 22) && s.has_text_at("Q -- Quit", 13, 25);
}

// The transfer table's header ends in "Fast" while the fast link carries the batch.
bool fast_shown(const e2e::Snapshot &s) {
    return s.has_text_at("Status Fast", 19, 64);
}

class DosBox : public testing::Test {
  protected:
    void SetUp() override {
        if (std::string m = dosbox::missing_tools(true); !m.empty())
            CANNOT_RUN("not installed: " + m + " (bash scripts/deps.sh)");
    }

    // TALLIVER.COM in a drive C: of its own, COM1 on `port` (0: none) with those null-modem
    // options, its screen up.
    void start_dos(int port, const std::string &nullmodem = "transparent:1") {
        for (const char *program : {"TALLIVER.COM", "STAMPLOG.COM"})
            std::filesystem::copy_file(dos_dir + "/" + program, dos_drive.path() + "/" + program);
        // STAMPLOG.COM records the file dates the program asks DOS to set.
        dos = std::make_unique<Session>(
            Options{dos_drive.path(), {"STAMPLOG.COM", "TALLIVER.COM"}, true, port, nullmodem});
        ASSERT_TRUE(dos->started());
        ASSERT_TRUE(dos->wait_screen(at_menu, "the DOS main menu"));
    }

    e2e::TempDir dos_drive;
    std::unique_ptr<Session> dos;
};

TEST(DosPlatform, ChecksPassInsideDos) {
    if (std::string m = dosbox::missing_tools(false); !m.empty())
        CANNOT_RUN("not installed: " + m + " (bash scripts/deps.sh)");
    e2e::TempDir drive;
    std::filesystem::create_directory(drive.path() + "/SUB");
    std::filesystem::copy_file(dos_dir + "/DOSCHECK.COM", drive.path() + "/DOSCHECK.COM");
    {
        Session s({drive.path(), {"DOSCHECK.COM"}, false, 0});
        ASSERT_TRUE(s.started());
        ASSERT_TRUE(s.wait_exit(30s)) << read_file(s.log_path());
    }
    std::string result = read_file(drive.path() + "/RESULT.TXT");
    ASSERT_NE(result.find("\ndone "), std::string::npos) << "DOSCHECK.COM did not finish:\n"
                                                         << result;
    std::istringstream lines(result);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back(); // written as DOS text
        EXPECT_TRUE(line.rfind("ok ", 0) == 0 || line.rfind("info ", 0) == 0 || line == "done 0")
            << line;
    }
}

// The main screen exactly as the Linux build draws it, a screenshot of it for a person to look
// at, the loopback test on DOSBox's UART, and "Q" back to DOS.
TEST_F(DosBox, MainScreenLoopbackAndQuit) {
    start_dos(dosbox::free_tcp_port());
    const e2e::ScreenModel model = e2e::main_screen("C:\\");
    ASSERT_TRUE(
        dos->wait_screen([&](const e2e::Snapshot &s) { return e2e::screen_matches(s, model); },
                         "the whole main screen"));
    dosbox::Pixels shot;
    std::string error;
    ASSERT_TRUE(dos->screenshot(shot, error)) << error;
    ASSERT_TRUE(dosbox::write_png(shot, work_dir + "/dos_main_screen.png"));

    dos->keys({"t"});
    ASSERT_TRUE(dos->wait_text("Local Loopback Test...Passed.", 7, 0));
    ASSERT_TRUE(dos->wait_text("Remote System Connect Test...", 10, 0));
    e2e::Snapshot s;
    ASSERT_TRUE(dos->screen(s));
    EXPECT_FALSE(s.contains("Failed!"));
    EXPECT_TRUE(s.has_text_at("*", 15, 14)) << "nobody answers: the marker stays under Waiting";
    dos->keys({"Escape"});
    ASSERT_TRUE(dos->wait_screen(at_menu, "the main menu after ESC"));
    dos->keys({"q"});
    EXPECT_TRUE(dos->wait_exit(20s)) << "TALLIVER.COM did not return to DOS after Q";
}

// Ctrl-C does nothing; "D" lists the drive, "G" changes into a subdirectory and back, "C"
// saves the settings as the DOS text file the Linux build writes too.
TEST_F(DosBox, KeysDirectoryAndConfiguration) {
    write_file(dos_drive.path() + "/B.BIN", "1");
    write_file(dos_drive.path() + "/A.TXT", "1");
    std::filesystem::create_directory(dos_drive.path() + "/SUB");
    start_dos(0);
    if (HasFatalFailure()) return;
    dos->keys({"ctrl+c", "ctrl+c"});
    dos->keys({"d"});
    ASSERT_TRUE(dos->wait_text("Enter Directory wildcard:", 6, 12));
    dos->keys({"Return"});
    ASSERT_TRUE(dos->wait_text("Press any key to continue:", 23, 0));
    e2e::Snapshot s;
    ASSERT_TRUE(dos->screen(s));
    EXPECT_TRUE(s.has_text_at("a.txt", 5, 8) && s.has_text_at("b.bin", 6, 8) &&
                s.has_text_at("stamplog.com", 7, 8) && s.has_text_at("talliver.com", 8, 8))
        << s.dump();
    dos->keys({"space"});
    ASSERT_TRUE(dos->wait_screen(at_menu, "the main menu after the listing"));

    dos->keys({"g"});
    ASSERT_TRUE(dos->wait_text("Enter Subdirectory name:", 6, 42));
    ASSERT_TRUE(dos->screen(s));
    // DOSBox reports ".." in the root of a mounted directory too; real DOS does not.
    EXPECT_TRUE(s.has_text_at("sub", 5, 8) ||
                (s.has_text_at("..", 5, 8) && s.has_text_at("sub", 6, 8)))
        << s.dump();
    dos->type("sub");
    dos->keys({"Return"});
    ASSERT_TRUE(dos->wait_text("Port: COM1; Speed:  9600; Directory [C:\\SUB]", 1, 1));
    dos->keys({"g"});
    ASSERT_TRUE(dos->wait_text("..", 5, 8));
    dos->type("..");
    dos->keys({"Return"});
    ASSERT_TRUE(dos->wait_text("Port: COM1; Speed:  9600; Directory [C:\\]", 1, 1));

    dos->keys({"c"});
    ASSERT_TRUE(dos->wait_text("Serial Port: COM1:", 5, 0));
    dos->keys({"Return", "space", "Return", "b"});
    ASSERT_TRUE(dos->wait_text("Save configuration in file C:\\TALLIVER.CFG? (Y/N)", 4, 1));
    dos->keys({"y"});
    ASSERT_TRUE(dos->wait_text("Configuration file written.", 10, 1));
    EXPECT_TRUE(same_bytes(dos_drive.path() + "/TALLIVER.CFG", "0\r\n4\r\n1\r\n0\r\n"));
    dos->keys({"space"});
    ASSERT_TRUE(dos->wait_text("Port: COM1; Speed: 12800; Directory [C:\\]", 1, 1));
    dos->keys({"q"});
    EXPECT_TRUE(dos->wait_exit(20s));
}

// How the two ends meet: the Linux program's line kind and DOSBox's null-modem options.
struct Wiring {
    const char *kind;      // "tcp", "dosbox": to DOSBox's port; "dosbox-listen": DOSBox calls
    const char *nullmodem; // after DOSBox's port option
};
const Wiring transparent = {"tcp", "transparent:1"};
const Wiring dosbox_framing = {"dosbox", ""}; // DOSBox's defaults

void PrintTo(const Wiring &w, std::ostream *os) {
    *os << w.kind << " with " << (*w.nullmodem ? w.nullmodem : "DOSBox's defaults");
}

// The DOS program and the Linux program on the two ends of DOSBox's null-modem port.
class DosBoxAndLinux : public DosBox {
  protected:
    void start_both(const std::string &config = "", Wiring wiring = transparent) {
        int port = dosbox::free_tcp_port();
        ASSERT_GT(port, 0);
        if (!config.empty()) {
            write_file(dos_drive.path() + "/TALLIVER.CFG", config);
            write_file(linux_dir.path() + "/TALLIVER.CFG", config);
        }
        // DOSBox as a client connects once at its start: the Linux side listens first.
        bool dos_calls = std::string(wiring.kind) == "dosbox-listen";
        if (!dos_calls) start_dos(port, wiring.nullmodem);
        if (HasFatalFailure()) return;
        e2e::Spawn spawn{TALLIVER_PC};
        spawn.cwd = linux_dir.path();
        std::string where = dos_calls ? "" : "127.0.0.1:";
        spawn.env = {"TALLIVER_COM1=" + std::string(wiring.kind) + ":" + where +
                         std::to_string(port),
                     "TZ=UTC0"};
        linux.start(spawn);
        ASSERT_TRUE(linux.wait_until(at_menu, "the Linux main menu"));
        if (dos_calls) start_dos(port, std::string("server:127.0.0.1 ") + wiring.nullmodem);
    }

    // From the DOS side to the Linux side: "R" there, "S" and the typed name here.
    void send_from_dos(const std::string &typed, const std::vector<std::string> &names) {
        linux.send("r");
        ASSERT_TRUE(linux.wait_text("Waiting for File...", 22, 31));
        dos->keys({"s"});
        ASSERT_TRUE(dos->wait_text("Enter name of file(s) to SEND:", 6, 12));
        dos->type(typed);
        dos->keys({"Return"});
        ASSERT_TRUE(linux.wait_until(
            [&](const e2e::Snapshot &s) {
                for (const std::string &n : names)
                    if (!completed(s, n)) return false;
                return true;
            },
            "every file complete on the Linux side", dosbox::kDosTransfer));
        received_fast = fast_shown(linux.snapshot());
        ASSERT_TRUE(dos->wait_screen(at_menu, "the DOS menu after sending", 30s));
        linux.send(e2e::key::Esc);
        ASSERT_TRUE(linux.wait_until(at_menu, "the Linux menu after receiving"));
    }

    // From the Linux side to the DOS side.
    void send_from_linux(const std::string &typed, const std::vector<std::string> &names) {
        dos->keys({"r"});
        ASSERT_TRUE(dos->wait_text("Waiting for File...", 22, 31));
        linux.send("s");
        ASSERT_TRUE(linux.wait_text("Enter name of file(s) to SEND:", 6, 12));
        linux.send(typed + e2e::key::Enter);
        ASSERT_TRUE(dos->wait_screen(
            [&](const e2e::Snapshot &s) {
                for (const std::string &n : names)
                    if (!completed(s, n)) return false;
                return true;
            },
            "every file complete on the DOS side", dosbox::kDosTransfer));
        e2e::Snapshot s;
        ASSERT_TRUE(dos->screen(s));
        received_fast = fast_shown(s);
        ASSERT_TRUE(linux.wait_until(at_menu, "the Linux menu after sending", 30s));
        dos->keys({"Escape"});
        ASSERT_TRUE(dos->wait_screen(at_menu, "the DOS menu after receiving"));
    }

    // Same bytes, and the same date and time (DOS counts seconds in twos). Where the DOS under
    // the receiving side does not apply file times (DOSBox 0.74), the time the program asked
    // it to set, from STAMPLOG.COM's record.
    void expect_same(const std::string &from, const std::string &to, bool to_dos) {
        EXPECT_TRUE(same_bytes(to, read_file(from)));
        if (!to_dos || dos_sets_file_times()) {
            EXPECT_EQ(mtime_of(to), mtime_of(from)) << to;
            return;
        }
        auto [date, time] = dos_stamp(mtime_of(from));
        std::string log = read_file(dos_drive.path() + "/STAMPS.LOG");
        bool asked = false;
        for (size_t i = 0; i + 4 <= log.size(); i += 4) {
            auto word = [&](size_t at) {
                return uint16_t(uint8_t(log[at]) | uint8_t(log[at + 1]) << 8);
            };
            asked = asked || (word(i) == date && word(i + 2) == time);
        }
        std::string logged;
        for (size_t i = 0; i + 4 <= log.size(); i += 4)
            logged += " " + std::to_string(uint8_t(log[i]) | uint8_t(log[i + 1]) << 8) + "/" +
                      std::to_string(uint8_t(log[i + 2]) | uint8_t(log[i + 3]) << 8);
        EXPECT_TRUE(asked) << to << ": the program did not ask DOS for date " << date << ", time "
                           << time << " (" << log.size() / 4 << " requests logged:" << logged
                           << ")";
    }

    void date_of_2041(bool to_dos);

    void quit_both() {
        dos->keys({"q"});
        linux.send("q");
        EXPECT_TRUE(dos->wait_exit(20s));
        EXPECT_TRUE(linux.wait_exit().exited);
    }

    e2e::TempDir linux_dir;
    e2e::Terminal linux;
    bool received_fast = false; // the receiver's table showed the fast link at the last batch
};

TEST_F(DosBoxAndLinux, ConnectionTestPassesBothWays) {
    start_both();
    if (HasFatalFailure()) return;
    dos->keys({"t"});
    ASSERT_TRUE(dos->wait_text("Local Loopback Test...Passed.", 7, 0));
    linux.send("t");
    ASSERT_TRUE(linux.wait_text("Local Loopback Test...Passed.", 7, 0));
    ASSERT_TRUE(linux.wait_text("Passed", 10, 30, 60s));
    ASSERT_TRUE(dos->wait_text("Passed", 10, 30, 60s));
    e2e::Snapshot s;
    ASSERT_TRUE(dos->screen(s));
    EXPECT_TRUE(s.has_text_at("*", 15, 24)) << "the marker stands under Connected\n" << s.dump();
    dos->keys({"Escape"});
    linux.send(e2e::key::Esc);
    ASSERT_TRUE(dos->wait_screen(at_menu, "the DOS menu after the test"));
    ASSERT_TRUE(linux.wait_until(at_menu, "the Linux menu after the test"));
    quit_both();
}

TEST_F(DosBoxAndLinux, BinaryFilesBothWays) {
    const time_t when1 = 1614834368, when2 = 1562577012, when3 = 1700000000; // even seconds
    write_file(dos_drive.path() + "/DATA1.BIN", binary_data(2500, 1), when1);
    write_file(dos_drive.path() + "/DATA2.BIN", binary_data(129, 2), when2);
    write_file(linux_dir.path() + "/up.bin", binary_data(3000, 3), when3);
    start_both(); // automatic mode: these files hold bytes above 127, so they go as binary
    if (HasFatalFailure()) return;

    send_from_dos("*.bin", {"DATA1.BIN", "DATA2.BIN"});
    if (HasFatalFailure()) return;
    expect_same(dos_drive.path() + "/DATA1.BIN", linux_dir.path() + "/data1.bin", false);
    expect_same(dos_drive.path() + "/DATA2.BIN", linux_dir.path() + "/data2.bin", false);

    send_from_linux("up.bin", {"UP.BIN"});
    if (HasFatalFailure()) return;
    expect_same(linux_dir.path() + "/up.bin", dos_drive.path() + "/UP.BIN", true);
    quit_both();
}

// The date word of the classic link runs out in 2034: a file of 2041 keeps its date only over
// the fast link, which TALLIVER.COM and the Linux copy agree on by themselves.
const time_t kIn2041 = 2251197296; // 2041-05-03 12:34:56 UTC, even seconds

// One file of 2041, one way: from DOS to Linux, or from Linux to DOS.
void DosBoxAndLinux::date_of_2041(bool to_dos) {
    const std::string dos_file = dos_drive.path() + (to_dos ? "/LATER2.BIN" : "/LATER.BIN");
    const std::string linux_file = linux_dir.path() + (to_dos ? "/later2.bin" : "/later.bin");
    write_file(to_dos ? linux_file : dos_file, binary_data(20000, 5), kIn2041);
    start_both();
    if (HasFatalFailure()) return;
    if (to_dos)
        send_from_linux("later2.bin", {"LATER2.BIN"});
    else
        send_from_dos("LATER.BIN", {"LATER.BIN"});
    if (HasFatalFailure()) return;
    if (to_dos)
        expect_same(linux_file, dos_file, true);
    else
        expect_same(dos_file, linux_file, false);
    quit_both();
}

TEST_F(DosBoxAndLinux, AFileOf2041ComesFromDosWithItsDate) {
    date_of_2041(false);
}

TEST_F(DosBoxAndLinux, AFileOf2041GoesToDosWithItsDate) {
    date_of_2041(true);
}

// A batch each way and back again, each begun as soon as the one before is over: every one on
// the fast link, although the side that now receives sent offers as a receiver moments before.
// With the test's usual wiring and with the one docs/DOS.md recommends.
class DosBoxTurnaround : public DosBoxAndLinux, public testing::WithParamInterface<Wiring> {};

TEST_P(DosBoxTurnaround, BatchesThatTurnAroundAtOnceAllGoOverTheFastLink) {
    write_file(dos_drive.path() + "/DOWN1.BIN", binary_data(6000, 8), 1614834368);
    write_file(dos_drive.path() + "/DOWN2.BIN", binary_data(5000, 9), 1614834368);
    write_file(linux_dir.path() + "/up.bin", binary_data(7000, 10), 1562577012);
    start_both("", GetParam());
    if (HasFatalFailure()) return;
    send_from_dos("down1.bin", {"DOWN1.BIN"});
    if (HasFatalFailure()) return;
    EXPECT_TRUE(received_fast) << "DOS to Linux";
    send_from_linux("up.bin", {"UP.BIN"});
    if (HasFatalFailure()) return;
    EXPECT_TRUE(received_fast) << "Linux to DOS, after DOS to Linux";
    send_from_dos("down2.bin", {"DOWN2.BIN"});
    if (HasFatalFailure()) return;
    EXPECT_TRUE(received_fast) << "DOS to Linux, after Linux to DOS";
    expect_same(dos_drive.path() + "/DOWN1.BIN", linux_dir.path() + "/down1.bin", false);
    expect_same(linux_dir.path() + "/up.bin", dos_drive.path() + "/UP.BIN", true);
    expect_same(dos_drive.path() + "/DOWN2.BIN", linux_dir.path() + "/down2.bin", false);
    quit_both();
}

INSTANTIATE_TEST_SUITE_P(Wirings, DosBoxTurnaround,
                         testing::Values(transparent, Wiring{"dosbox", "txdelay:0"}),
                         [](const testing::TestParamInfo<Wiring> &info) {
                             return std::string(info.param.kind);
                         });

// A file of 192 KiB to TALLIVER.COM, stopped by a key on the sending side half way: nothing
// under its name on DOS, its data in a hidden copy; sent again, it resumes there (carrying
// under 65% of it) and arrives identical, the copy gone.
TEST_F(DosBoxAndLinux, AFileStoppedHalfWayResumesOnDos) {
    const std::string big = binary_data(192 * 1024, 6);
    write_file(linux_dir.path() + "/big.bin", big, 1614834368);
    start_both("0\r\n8\r\n1\r\n"); // COM1, 115200, binary
    if (HasFatalFailure()) return;
    auto copies = [&] {
        std::vector<std::string> found;
        for (const auto &e : std::filesystem::directory_iterator(dos_drive.path())) {
            std::string n = e.path().filename().string();
            if (n.size() == 12 && (n.substr(8) == ".TLP" || n.substr(8) == ".tlp"))
                found.push_back(e.path().string());
        }
        return found;
    };
    auto half_full = [&] {
        auto c = copies();
        return c.size() == 1 && std::filesystem::file_size(c[0]) >= big.size() / 2;
    };
    auto send_big = [&] {
        linux.send("s");
        ASSERT_TRUE(linux.wait_text("Enter name of file(s) to SEND:", 6, 12));
        linux.send("big.bin" + std::string(e2e::key::Enter));
    };
    dos->keys({"r"});
    ASSERT_TRUE(dos->wait_text("Waiting for File...", 22, 31));
    send_big();
    if (HasFatalFailure()) return;
    for (auto until = std::chrono::steady_clock::now() + dosbox::kDosTransfer;
         !half_full() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(half_full()) << "the hidden copy half full";
    linux.send("x");
    ASSERT_TRUE(linux.wait_until(at_menu, "the Linux menu after the key", 30s));
    ASSERT_TRUE(dos->wait_text("Waiting for File...", 22, 31)) << "the DOS side waits again";
    EXPECT_FALSE(std::filesystem::exists(dos_drive.path() + "/BIG.BIN"));
    ASSERT_EQ(copies().size(), 1u);
    uint64_t held = std::filesystem::file_size(copies()[0]);

    send_big();
    if (HasFatalFailure()) return;
    long at = 0;
    ASSERT_TRUE(linux.wait_until(
        [&](const e2e::Snapshot &s) {
            std::string row = s.row_text(21);
            size_t where = row.find("Resumed at ");
            if (where != std::string::npos) at = atol(row.c_str() + where + 11);
            return at > 0;
        },
        "the sender resumes", dosbox::kDosTransfer))
        << [&] {
               e2e::Snapshot s;
               return dos->screen(s) ? "DOS:\n" + s.dump() : std::string("no DOS screen");
           }();
    EXPECT_GE(uint64_t(at), big.size() * 35 / 100) << "it carries under 65% of the file";
    EXPECT_LE(uint64_t(at), held);
    ASSERT_TRUE(dos->wait_screen([](const e2e::Snapshot &s) { return completed(s, "BIG.BIN"); },
                                 "BIG.BIN complete on the DOS side", dosbox::kDosTransfer));
    ASSERT_TRUE(linux.wait_until(at_menu, "the Linux menu after sending", 30s));
    dos->keys({"Escape"});
    ASSERT_TRUE(dos->wait_screen(at_menu, "the DOS menu after receiving"));
    EXPECT_TRUE(same_bytes(dos_drive.path() + "/BIG.BIN", big));
    EXPECT_EQ(copies().size(), 0u) << "the copy is gone";
    quit_both();
}

// DOSBox's default null-modem settings double each 0xFF and mix in state bytes; `dosbox:`
// undoes that both ways, with the Linux side as the client and, below, as the server.
TEST_F(DosBoxAndLinux, BinaryFilesBothWaysOverDosboxFraming) {
    write_file(dos_drive.path() + "/DOWN.BIN", binary_data(3000, 4), 1614834368);
    write_file(linux_dir.path() + "/up.bin", binary_data(2000, 5), 1562577012);
    start_both("", dosbox_framing);
    if (HasFatalFailure()) return;
    send_from_dos("down.bin", {"DOWN.BIN"});
    if (HasFatalFailure()) return;
    expect_same(dos_drive.path() + "/DOWN.BIN", linux_dir.path() + "/down.bin", false);
    send_from_linux("up.bin", {"UP.BIN"});
    if (HasFatalFailure()) return;
    expect_same(linux_dir.path() + "/up.bin", dos_drive.path() + "/UP.BIN", true);
    e2e::Snapshot s = linux.snapshot();
    EXPECT_EQ(s.row_text(24), std::string(80, ' ')) << "no notice on a line that frames";
    quit_both();
}

TEST_F(DosBoxAndLinux, BinaryFilesBothWaysWithDosboxCalling) {
    write_file(dos_drive.path() + "/DOWN.BIN", binary_data(1500, 6), 1614834368);
    write_file(linux_dir.path() + "/up.bin", binary_data(1000, 7), 1562577012);
    start_both("", {"dosbox-listen", ""});
    if (HasFatalFailure()) return;
    send_from_linux("up.bin", {"UP.BIN"});
    if (HasFatalFailure()) return;
    expect_same(linux_dir.path() + "/up.bin", dos_drive.path() + "/UP.BIN", true);
    send_from_dos("down.bin", {"DOWN.BIN"});
    if (HasFatalFailure()) return;
    expect_same(dos_drive.path() + "/DOWN.BIN", linux_dir.path() + "/down.bin", false);
    quit_both();
}

// A plain tcp: line to DOSBox without transparent:1: DOSBox's first bytes are its state byte,
// and the Linux program says on row 24 what to use instead.
TEST_F(DosBoxAndLinux, PlainTcpToFramingDosboxShowsTheNotice) {
    start_both("", {"tcp", ""});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(linux.wait_until(
        [](const e2e::Snapshot &s) {
            return s.row_text(24).find("TALLIVER_COM1: DOSBox without transparent:1; use dosbox:"
                                       "127.0.0.1:") == 0;
        },
        "the notice on row 24", 20s));
    e2e::Snapshot s = linux.snapshot();
    EXPECT_TRUE(s.has_text_at("Q -- Quit", 13, 25)) << "the menu stays beneath\n" << s.dump();
    quit_both();
}

TEST_F(DosBoxAndLinux, TextFilesBothWays) {
    const time_t when = 1600000000;
    write_file(dos_drive.path() + "/NOTES.TXT",
               "first line\r\nsecond\r\n\x1a"
               "after the end",
               when);
    write_file(linux_dir.path() + "/unix.txt", "a\nb\n", when);
    write_file(linux_dir.path() + "/crlf.txt", "x\r\ny\r\nlast", when);
    start_both("0\r\n3\r\n0\r\n"); // COM1, 9600, text forced
    if (HasFatalFailure()) return;

    send_from_linux("*.txt", {"CRLF.TXT", "UNIX.TXT"});
    if (HasFatalFailure()) return;
    expect_same(linux_dir.path() + "/crlf.txt", dos_drive.path() + "/CRLF.TXT", true);
    EXPECT_TRUE(same_bytes(dos_drive.path() + "/UNIX.TXT", "a\r\nb\r\n"));

    send_from_dos("notes.txt", {"NOTES.TXT"});
    if (HasFatalFailure()) return;
    // DOS reads CR LF as LF and stops at the Ctrl-Z; Linux writes its own line end, LF.
    EXPECT_TRUE(same_bytes(linux_dir.path() + "/notes.txt", "first line\nsecond\n"));
    EXPECT_EQ(mtime_of(linux_dir.path() + "/notes.txt"), when);
    quit_both();
}

// The automatic choice in the DOS program and the Linux program alike: a tar archive, whose
// first bytes are 7-bit text, goes byte for byte both ways; a file of DOS lines goes as text.
TEST_F(DosBoxAndLinux, AutomaticModeKeepsATarArchiveWholeBothWays) {
    const std::string tar = e2e::tar_like();
    write_file(dos_drive.path() + "/ARCHIVE.TAR", tar, 1614834368);
    write_file(dos_drive.path() + "/LINES.TXT", "one\r\ntwo\r\n", 1614834368);
    write_file(linux_dir.path() + "/up.tar", tar, 1562577012);
    start_both(); // automatic mode
    if (HasFatalFailure()) return;
    send_from_dos("*.t*", {"ARCHIVE.TAR", "LINES.TXT"});
    if (HasFatalFailure()) return;
    expect_same(dos_drive.path() + "/ARCHIVE.TAR", linux_dir.path() + "/archive.tar", false);
    EXPECT_TRUE(same_bytes(linux_dir.path() + "/lines.txt", "one\ntwo\n"));
    send_from_linux("up.tar", {"UP.TAR"});
    if (HasFatalFailure()) return;
    expect_same(linux_dir.path() + "/up.tar", dos_drive.path() + "/UP.TAR", true);
    quit_both();
}

// TALLIVER /SERVE in DOSBox, commanded by `talliver_pc remote`: ls of its C:\ shows every file
// with its size, a get brings a file byte for byte with its date, a missing one exits 1, and a
// key on the DOS side ends the program.
TEST_F(DosBox, ServesItsDrivesToRemote) {
    const std::string game = binary_data(20000, 11);
    write_file(dos_drive.path() + "/GAME.DAT", game, 1614834368);
    std::filesystem::create_directory(dos_drive.path() + "/LOGS");
    write_file(dos_drive.path() + "/LOGS/DAY1.LOG", "started\r\n", 1614834368);
    int port = dosbox::free_tcp_port();
    ASSERT_GT(port, 0);
    std::filesystem::copy_file(dos_dir + "/TALLIVER.COM", dos_drive.path() + "/TALLIVER.COM");
    dos = std::make_unique<Session>(
        Options{dos_drive.path(), {"TALLIVER.COM /SERVE"}, true, port, "transparent:1"});
    ASSERT_TRUE(dos->started());
    ASSERT_TRUE(dos->wait_text("Serving Files", 2, 3));
    e2e::TempDir linux_dir;
    auto remote = [&](std::vector<std::string> args, std::string &out) {
        e2e::Spawn spawn{TALLIVER_PC};
        spawn.cwd = linux_dir.path();
        args.insert(args.begin(), {"remote", "--line", "tcp:127.0.0.1:" + std::to_string(port)});
        spawn.args = args;
        spawn.env = {"TZ=UTC0"};
        spawn.in = e2e::Stream::DevNull;
        spawn.out = e2e::Stream::Pipe;
        spawn.err = e2e::Stream::Pipe;
        e2e::Terminal t;
        t.start(spawn);
        e2e::ExitStatus status = t.wait_exit(dosbox::kDosTransfer);
        out = t.stdout_text() + t.stderr_text();
        return status.exited ? status.code : -1;
    };
    std::string out;
    ASSERT_EQ(remote({"ls", "C:/"}, out), 0) << out;
    for (const char *line : {"GAME.DAT          20000", "TALLIVER.COM", "LOGS"})
        EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
    EXPECT_NE(out.find("LOGS              <DIR>"), std::string::npos) << out;
    ASSERT_EQ(remote({"get", "GAME.DAT", "LOGS/DAY1.LOG"}, out), 0) << out;
    EXPECT_TRUE(same_bytes(linux_dir.path() + "/game.dat", game));
    EXPECT_TRUE(same_bytes(linux_dir.path() + "/day1.log", "started\r\n"));
    if (dos_sets_file_times()) {
        EXPECT_EQ(mtime_of(linux_dir.path() + "/game.dat"), 1614834368);
    }
    EXPECT_EQ(remote({"get", "NOTHERE.TXT"}, out), 1) << out;
    EXPECT_NE(out.find("NOTHERE.TXT: No such file or directory"), std::string::npos) << out;
    dos->keys({"Escape"});
    EXPECT_TRUE(dos->wait_exit(30s));
}

} // namespace

// A tree from `send -r` to TALLIVER.COM: every file at the 8.3 path --dry-run maps it to, byte
// for byte, and every directory there, the empty one and the one four levels down included.
// The tree is sent from a directory whose DOS path is its own 8.3 name: the DOS layer's aliases
// of long names (the usual temporary directories') are numbered among their neighbours, and the
// tests beside this one make and remove such neighbours in /tmp all the time.
TEST_F(DosBoxAndLinux, ATreeArrivesOnDosUnderItsMappedPaths) {
    char own[16];
    snprintf(own, sizeof own, "/tmp/T%07d", int(getpid() % 10000000));
    struct Gone {
        std::string path;
        ~Gone() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } from{own};
    std::filesystem::create_directories(from.path);
    const std::string game = from.path + "/game";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"Very long name.txt", binary_data(3000, 11)},
        {"Very long other.txt", binary_data(5000, 12)},
        {"a.b.c.d.txt", binary_data(100, 13)},
        {"readme", binary_data(10, 14)},
        {"Data Files/level one/level two/deepest file.dat", binary_data(40000, 15)},
    };
    for (const auto &[path, bytes] : files) {
        std::filesystem::create_directories(std::filesystem::path(game + "/" + path).parent_path());
        write_file(game + "/" + path, bytes, 1614834368);
    }
    std::filesystem::create_directories(game + "/empty dir");
    auto run = [&](std::vector<std::string> args, const std::string &line) {
        e2e::Spawn s{TALLIVER_PC};
        s.cwd = from.path;
        s.args = std::move(args);
        s.in = e2e::Stream::DevNull;
        s.out = e2e::Stream::Pipe;
        s.err = e2e::Stream::Pipe;
        s.env = {"TALLIVER_COM1=" + line, "TZ=UTC0"};
        auto t = std::make_unique<e2e::Terminal>();
        t->start(s);
        return t;
    };
    auto dry = run({"send", "--dry-run", "-r", "game"}, "none");
    e2e::ExitStatus dry_exit = dry->wait_exit();
    ASSERT_TRUE(dry_exit.exited && dry_exit.code == 0) << dry_exit.describe() << dry->stderr_text();
    std::map<std::string, std::string> mapped; // host path in the tree: DOS path
    std::istringstream lines(dry->stdout_text());
    for (std::string l; std::getline(lines, l);) {
        size_t gap = l.find("  ");
        size_t host = l.find_first_not_of(' ', gap);
        ASSERT_NE(gap, std::string::npos) << l;
        std::string dos = l.substr(0, gap);
        for (char &c : dos)
            if (c == '\\') c = '/';
        mapped[l.substr(host)] = dos;
    }
    ASSERT_EQ(mapped.size(), files.size() + 5) << dry->stdout_text();

    int port = dosbox::free_tcp_port();
    ASSERT_GT(port, 0);
    start_dos(port);
    if (HasFatalFailure()) return;
    dos->keys({"r"});
    ASSERT_TRUE(dos->wait_text("Waiting for File...", 22, 31));
    auto sender =
        run({"send", "-r", "--mode", "binary", "game"}, "tcp:127.0.0.1:" + std::to_string(port));
    e2e::ExitStatus e = sender->wait_exit(dosbox::kDosTransfer);
    EXPECT_TRUE(e.exited && e.code == 0) << e.describe() << sender->stderr_text();
    dos->keys({"Escape"});
    ASSERT_TRUE(dos->wait_screen(at_menu, "the DOS menu after receiving"));
    for (const auto &[path, bytes] : files) {
        ASSERT_TRUE(mapped.count("game/" + path)) << path;
        EXPECT_TRUE(same_bytes(dos_drive.path() + "/" + mapped["game/" + path], bytes)) << path;
    }
    for (const auto &[host, dos_path] : mapped) {
        if (host.back() != '/') continue;
        EXPECT_TRUE(std::filesystem::is_directory(dos_drive.path() + "/" + dos_path)) << host;
    }
    dos->keys({"q"});
    EXPECT_TRUE(dos->wait_exit(20s));
}
